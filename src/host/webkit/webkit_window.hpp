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
#include "host/window_backend.hpp"

namespace velmork {

class WebKitWindow final : public WindowBackend {
 public:
  static constexpr std::string_view scheme = "velmork";

  WebKitWindow(const ResourceServer& resources, Bridge& bridge, WindowOptions options);
  ~WebKitWindow() override;

  // Opens the window system and creates the window and its web view; the error text when that
  // is not possible.
  std::optional<std::string> create(int* argc, char*** argv) override;
  // Runs the window system's loop until the window is closed; the program's exit code.
  int run() override;
  // Runs `task` on the main thread; from any thread.
  void post(std::function<void()> task) override;
  // Shown (mapped and not minimised) or hidden: the console's onShow / onHide.
  void onVisibility(std::function<void(bool visible)> handler) override;
  void askQuestion(const std::string& title, const std::string& message, std::function<void(bool yes)> answer) override;

  struct Impl;  // the GTK callbacks reach it; nothing else does

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmork
