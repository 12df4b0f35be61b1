/*
 * Sends each copy request to the page under its own id and matches the answer to the waiting
 * callback. Requests go out through the host's thread and answers are posted back to the console
 * loop, so the table of pending requests is touched only there. An answer and its time-out both
 * end in finish, and whichever comes first decides the result.
 */
#include "main/page_clipboard.hpp"

#include "core/log.hpp"

namespace velmork {

PageClipboard::PageClipboard(Loop& loop, Bridge& bridge, std::function<void(std::function<void()>)> hostPost)
    : loop_(loop), bridge_(bridge), hostPost_(std::move(hostPost)), scope_(loop) {
  // Answers arrive on the host's thread: the guard is made here, on the console's, and only
  // copied and called there.
  auto answer = scope_.guard([this](std::uint64_t id, bool ok) { finish(id, ok); });
  bridge_.keepFromPages(std::string(answerEvent));
  auto unlisten = bridge_.listen(std::string(answerEvent), [&loop, answer](const Json& event) {
    const Json& payload = field(event, "payload");
    const auto id = readNumber(field(payload, "id"));
    const bool ok = field(payload, "ok") == true;
    // Ids are handed out from 1 upwards, so 0 or a negative number cannot belong to a request.
    if (!id || *id < 1) {
      log::warn("clipboard: answer without an id dropped");
      return;
    }
    loop.post([answer, id = static_cast<std::uint64_t>(*id), ok]() mutable { answer(id, ok); });
  });
  scope_.onEnd([unlisten = std::move(unlisten)] {
    if (unlisten) unlisten();
  });
}

PageClipboard::~PageClipboard() = default;

void PageClipboard::writeText(std::string text, std::function<void(bool ok)> done) {
  const std::uint64_t id = nextId_++;
  const TimerId timeout = scope_.timeout(answerTimeoutMs, [this, id] {
    log::warn("clipboard: the page did not answer; the copy counts as failed");
    finish(id, false);
  });
  pending_.emplace(id, Pending{std::move(done), timeout});
  hostPost_([&bridge = bridge_, id, text = std::move(text)] {
    bridge.emit(requestEvent, Json{{"id", id}, {"text", text}});
  });
}

void PageClipboard::finish(std::uint64_t id, bool ok) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  Pending pending = std::move(found->second);
  // The entry is removed before done runs, so a late or repeated answer finds nothing and done may
  // start another copy.
  pending_.erase(found);
  scope_.cancel(pending.timeout);
  if (pending.done) pending.done(ok);
}

}  // namespace velmork
