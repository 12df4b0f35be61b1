#pragma once
// Writing text to the system clipboard. The window backend owns the clipboard (the GTK window,
// or the page in a browser), so the answer comes back later, on the console loop.
#include <functional>
#include <string>

namespace velmork {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // `done(true)` once the text is on the clipboard, `done(false)` when it could not be put there.
  virtual void writeText(std::string text, std::function<void(bool ok)> done) = 0;
};

}  // namespace velmork
