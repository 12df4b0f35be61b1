/*
 * Asks yes-or-no questions through the page and keeps each one until an answer arrives. Asking,
 * showing and answering run on the host's thread, so the table of open questions needs no lock.
 * Every page that reports ready causes all open questions to be sent out again under their old
 * ids, and the first valid answer settles one.
 */
#include "main/page_question.hpp"

#include "core/log.hpp"
#include "core/view_protocol.hpp"

namespace velmork {

PageQuestionDialog::PageQuestionDialog(Bridge& bridge, std::function<void(std::function<void()>)> hostPost)
    : bridge_(bridge), hostPost_(std::move(hostPost)) {
  bridge_.keepFromPages(std::string(answerEvent));
  unlistenAnswer_ = bridge_.listen(std::string(answerEvent), [this](const Json& event) {
    const Json& payload = field(event, "payload");
    const auto id = readNumber(field(payload, "id"));
    const Json& yes = field(payload, "yes");
    if (!id || !yes.is_boolean()) {
      log::warn("question: an answer without id or yes was dropped");
      return;
    }
    auto found = open_.find(static_cast<std::uint64_t>(*id));
    if (found == open_.end()) return;  // answered already, from another page
    auto answer = std::move(found->second.answer);
    // Erased before the callback runs, so a second answer with this id is ignored and the callback
    // may ask a new question.
    open_.erase(found);
    answer(yes.get<bool>());
  });
  // A page that loads (again) shows the questions still open.
  unlistenReady_ = bridge_.listen(std::string(view_events::ready), [this](const Json&) {
    for (const auto& [id, question] : open_) show(id, question);
  });
}

PageQuestionDialog::~PageQuestionDialog() {
  if (unlistenAnswer_) unlistenAnswer_();
  if (unlistenReady_) unlistenReady_();
  // Questions still open count as a no, so that whoever asked is not left waiting.
  for (auto& [id, question] : open_) question.answer(false);
}

void PageQuestionDialog::ask(std::string title, std::string message, std::function<void(bool)> answer) {
  hostPost_([this, title = std::move(title), message = std::move(message), answer = std::move(answer)]() mutable {
    const auto id = nextId_++;
    auto& question = open_[id] = Open{std::move(title), std::move(message), std::move(answer)};
    show(id, question);
  });
}

void PageQuestionDialog::show(std::uint64_t id, const Open& question) {
  bridge_.emit(questionEvent, {{"id", id}, {"title", question.title}, {"message", question.message}});
}

}  // namespace velmork
