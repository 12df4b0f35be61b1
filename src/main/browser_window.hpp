#pragma once
// The browser backend as the program's window: the page and its bridge served on 127.0.0.1 for a
// browser (host/browser), the updater's question drawn by the page, and the console's loop on the
// server's own context. The address to open is printed when it starts serving.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/browser/browser_server.hpp"
#include "host/window_backend.hpp"
#include "main/page_question.hpp"

namespace velmork {

class BrowserWindow final : public WindowBackend {
 public:
  // The port and token of `options` as the operator chose them (VELMORK_UI_PORT, VELMORK_UI_TOKEN).
  BrowserWindow(const ResourceServer& resources, Bridge& bridge, BrowserServerOptions options);

  // Binds the port; the window system's arguments mean nothing here.
  std::optional<std::string> create(int* argc, char*** argv) override;
  // Prints the address, then serves until SIGTERM, SIGINT or SIGHUP.
  int run() override;
  void post(std::function<void()> task) override;
  void onVisibility(std::function<void(bool visible)> handler) override;
  void askQuestion(const std::string& title, const std::string& message,
                   std::function<void(bool yes)> answer) override;
  boost::asio::io_context* sharedContext() override;

 private:
  BrowserServer server_;
  PageQuestionDialog questions_;
};

}  // namespace velmork
