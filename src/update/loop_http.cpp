/*
 * Turns an asynchronous HTTP client into a blocking call. get() posts the request to a loop that
 * runs on its own thread, then sleeps until the outcome arrives or a stop is requested. Once
 * constructed, the client is touched only by tasks posted to that loop, so it needs no lock; just
 * the outcome is guarded by a mutex.
 */
#include "update/loop_http.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/beast_http_client.hpp"
#include "core/asio_loop.hpp"

namespace velmork::update {

struct LoopHttp::Impl {
  AsioLoop loop;
  std::unique_ptr<HttpClient> client = makeBeastHttpClient(loop);
  // Declared last, because the new thread uses the loop at once.
  std::thread thread{[this] { loop.run(); }};
};

LoopHttp::LoopHttp() : impl_(std::make_unique<Impl>()) {}

LoopHttp::~LoopHttp() {
  impl_->loop.post([impl = impl_.get()] { impl->client.reset(); });
  impl_->loop.stop();
  impl_->thread.join();
}

HttpOutcome LoopHttp::get(HttpRequest request, std::stop_token stop) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<HttpOutcome> outcome;
  };
  // Shared with the callback, which may still run after a stopped get() has returned.
  auto wait = std::make_shared<Wait>();
  auto id = std::make_shared<std::optional<HttpRequestId>>();
  Impl* impl = impl_.get();
  impl->loop.post([impl, wait, id, request = std::move(request)]() mutable {
    if (!impl->client) return;
    // The body is moved all the way: a package is held once, never copied.
    *id = impl->client->send(std::move(request), [wait](HttpOutcome outcome) {
      std::lock_guard lock(wait->mutex);
      wait->outcome = std::move(outcome);
      wait->done.notify_all();
    });
  });
  std::unique_lock lock(wait->mutex);
  wait->done.wait(lock, stop, [&] { return wait->outcome.has_value(); });
  if (wait->outcome) return std::move(*wait->outcome);
  impl->loop.post([impl, id] {
    if (impl->client && *id) impl->client->cancel(**id);
  });
  return HttpOutcome::failed("stopped");
}

}  // namespace velmork::update
