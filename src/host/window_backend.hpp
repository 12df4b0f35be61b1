#pragma once
// The console window as the program sees it, with two implementations the program wires the same
// way: the WebKitGTK window, in a module of its own (velmork-webkit.so, beside the program) that
// the program loads only when it opens the window, so that the browser backend starts without
// loading the window system's libraries; and the browser backend (main/browser_window), which
// serves the page on loopback for a browser.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace boost::asio {
class io_context;
}

namespace velmork {

class Bridge;
class ResourceServer;

struct WindowOptions {
  std::string title;
  int width = 1080;   // logical pixels
  int height = 1920;  // logical pixels
  bool resizable = true;
  bool decorations = true;
  bool fullScreen = false;
  bool maximised = false;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  bool visible = true;
  bool focus = true;
  std::string startPage = "index.html";
  std::span<const std::uint8_t> iconRgba;  // iconSize × iconSize × 4
  int iconSize = 32;
  // The page's own background (0xRRGGBB): the window and the web view show it until the page
  // has drawn, so the window is dark from its first frame.
  std::uint32_t backgroundRgb = 0x0b0d12;
  // The console's state folder: the web view keeps its data (web-data/) and cache (web-cache/)
  // in it, so one folder holds everything the console writes. Empty: WebKit's own places.
  std::string stateDirectory;
  // Diagnostics: once the page shows its first screen, save the web view's picture here
  // and close the window (the smoke test's screenshot).
  std::string snapshotFile;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Opens the window system and creates the window and its web view; the error text when that
  // is not possible.
  virtual std::optional<std::string> create(int* argc, char*** argv) = 0;
  // Runs the window system's loop until the window is closed; the program's exit code.
  virtual int run() = 0;
  // Runs `task` on the main thread; from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Shown (mapped and not minimised) or hidden: the console's onShow / onHide.
  virtual void onVisibility(std::function<void(bool visible)> handler) = 0;
  // The system's Yes/No question, modal to the window; on the main thread. `answer` runs once,
  // on the main thread, with true for Yes (No when the dialog is closed otherwise).
  virtual void askQuestion(const std::string& title, const std::string& message,
                           std::function<void(bool yes)> answer) = 0;
  // The context that run() runs, when the console's loop may run on it too, so that a round to
  // the page and the page's answer cross no thread (the browser backend); null when the console
  // needs a thread of its own (the window's main thread belongs to the window system). A loop
  // built on it must go before the backend.
  virtual boost::asio::io_context* sharedContext() { return nullptr; }
};

// The module's one entry point.
using MakeWindowBackend = WindowBackend*(const ResourceServer& resources, Bridge& bridge, const WindowOptions& options);
inline constexpr const char* makeWindowBackendSymbol = "velmork_make_webkit_window";
inline constexpr const char* windowModuleName = "velmork-webkit.so";

}  // namespace velmork
