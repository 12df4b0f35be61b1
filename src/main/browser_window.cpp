/*
 * Presents the browser server as the program's window by forwarding calls to it; questions go to a
 * page dialog that posts its tasks back onto the server's loop.
 */
#include "main/browser_window.hpp"

#include <cstdio>

namespace velmork {

// The dialog's task callback uses `server_`, which is declared first and so is destroyed last.
BrowserWindow::BrowserWindow(const ResourceServer& resources, Bridge& bridge, BrowserServerOptions options)
    : server_(resources, bridge, std::move(options)),
      questions_(bridge, [this](std::function<void()> task) { server_.post(std::move(task)); }) {}

std::optional<std::string> BrowserWindow::create(int*, char***) { return server_.listen(); }

int BrowserWindow::run() {
  std::printf("Velmork console: open %s\n", server_.url().c_str());
  // Flushed because `server_.run()` blocks, and a piped stdout would hold the address back.
  std::fflush(stdout);
  server_.run();
  return 0;
}

void BrowserWindow::post(std::function<void()> task) { server_.post(std::move(task)); }

void BrowserWindow::onVisibility(std::function<void(bool)> handler) { server_.onVisibility(std::move(handler)); }

void BrowserWindow::askQuestion(const std::string& title, const std::string& message, std::function<void(bool)> answer) {
  questions_.ask(title, message, std::move(answer));
}

boost::asio::io_context* BrowserWindow::sharedContext() { return &server_.context(); }

}  // namespace velmork
