#pragma once
// The system's Yes/No question, modal to the console window: a GTK dialog in the window
// backend, a dialog drawn by the page in the browser backend.
#include <functional>
#include <string>

namespace velmork {

class QuestionDialog {
 public:
  virtual ~QuestionDialog() = default;
  // From any thread. `answer` runs exactly once, on a thread of the implementation's choosing,
  // with true for Yes; a dialog that can no longer be shown answers No.
  virtual void ask(std::string title, std::string message, std::function<void(bool yes)> answer) = 0;
};

}  // namespace velmork
