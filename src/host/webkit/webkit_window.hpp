#pragma once
// The console window: a GTK 3 window with a WebKitGTK web view that loads the start page from
// the resource table through the private scheme "velmork" (headers included), and carries the
// bridge through the script message handler "velmork" (page → host) and script evaluation
// (host → page). Everything here runs on the process's main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/bridge.hpp"
#include "host/resource_server.hpp"

namespace velmork {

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
  // Diagnostics: once the page shows its first screen, save the web view's picture here
  // and close the window (the smoke test's screenshot).
  std::string snapshotFile;
};

class WebKitWindow {
 public:
  static constexpr std::string_view scheme = "velmork";

  WebKitWindow(const ResourceServer& resources, Bridge& bridge, WindowOptions options);
  ~WebKitWindow();

  // Opens the window system and creates the window and its web view; the error text when that
  // is not possible.
  std::optional<std::string> create(int* argc, char*** argv);
  // Runs the window system's loop until the window is closed; the program's exit code.
  int run();
  // Runs `task` on the main thread; from any thread.
  void post(std::function<void()> task);
  // Shown (mapped and not minimised) or hidden: the console's onShow / onHide.
  void onVisibility(std::function<void(bool visible)> handler);

  struct Impl;  // the GTK callbacks reach it; nothing else does

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmork
