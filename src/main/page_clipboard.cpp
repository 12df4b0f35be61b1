#include "main/page_clipboard.hpp"

#include "core/log.hpp"

namespace velmork {

PageClipboard::PageClipboard(Loop& loop, Bridge& bridge, std::function<void(std::function<void()>)> hostPost)
    : loop_(loop), bridge_(bridge), hostPost_(std::move(hostPost)) {
  unlisten_ = bridge_.listen(std::string(answerEvent), [this](const Json& event) {
    const Json& payload = field(event, "payload");
    const auto id = readNumber(field(payload, "id"));
    const bool ok = field(payload, "ok") == true;
    if (!id || *id < 1) {
      log::warn("clipboard: answer without an id dropped");
      return;
    }
    loop_.post([this, id = static_cast<std::uint64_t>(*id), ok] { finish(id, ok); });
  });
}

PageClipboard::~PageClipboard() {
  if (unlisten_) unlisten_();
  for (auto& [id, pending] : pending_) loop_.cancel(pending.timeout);
}

void PageClipboard::writeText(std::string text, std::function<void(bool ok)> done) {
  const std::uint64_t id = nextId_++;
  const TimerId timeout = loop_.timeout(answerTimeoutMs, [this, id] {
    log::warn("clipboard: the page did not answer; the copy counts as failed");
    finish(id, false);
  });
  pending_.emplace(id, Pending{std::move(done), timeout});
  hostPost_([this, id, text = std::move(text)] { bridge_.emit(requestEvent, Json{{"id", id}, {"text", text}}); });
}

void PageClipboard::finish(std::uint64_t id, bool ok) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  Pending pending = std::move(found->second);
  pending_.erase(found);
  loop_.cancel(pending.timeout);
  if (pending.done) pending.done(ok);
}

}  // namespace velmork
