#pragma once
// The question dialog drawn by the page (browser backend): the host asks with
// "host:question" {id, title, message} and the page answers "host:question-answer" {id, yes}.
// A question stays open until it is answered; a page that (re)connects is asked again.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "host/bridge.hpp"
#include "platform/question_dialog.hpp"

namespace velmork {

class PageQuestionDialog final : public QuestionDialog {
 public:
  static constexpr std::string_view questionEvent = "host:question";
  static constexpr std::string_view answerEvent = "host:question-answer";

  // `hostPost` runs a task on the thread that owns the bridge.
  PageQuestionDialog(Bridge& bridge, std::function<void(std::function<void()>)> hostPost);
  ~PageQuestionDialog() override;

  void ask(std::string title, std::string message, std::function<void(bool yes)> answer) override;

 private:
  struct Open {
    std::string title, message;
    std::function<void(bool)> answer;
  };
  void show(std::uint64_t id, const Open& question);

  Bridge& bridge_;
  std::function<void(std::function<void()>)> hostPost_;
  Bridge::Unlisten unlistenAnswer_, unlistenReady_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Open> open_;  // host thread only
};

}  // namespace velmork
