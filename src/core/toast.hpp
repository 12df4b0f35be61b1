#pragma once
// The short text toast: one at a time, shown for 1500 ms unless the caller names another time;
// a new one replaces the one showing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/async_scope.hpp"
#include "core/loop.hpp"
#include "core/timer.hpp"

namespace velmork {

class Toast {
 public:
  static constexpr std::int64_t durationMs = 1500;

  struct Shown {
    std::uint64_t id = 0;
    std::string text;
    std::string icon;  // "success", or empty for a text alone
  };

  Toast(Loop& loop, std::function<void()> changed);
  ~Toast() = default;
  Toast(const Toast&) = delete;
  Toast& operator=(const Toast&) = delete;

  void show(std::string text, std::string icon = {}, std::int64_t shownMs = durationMs);
  // `show` for a caller that may be gone when it is time to show (a cloud answer to a screen
  // already left): the returned function lives as long as its caller wishes and does nothing
  // once the toast itself has gone.
  std::function<void(std::string text, std::string icon)> later();
  const std::optional<Shown>& current() const { return current_; }

 private:
  std::function<void()> changed_;
  std::optional<Shown> current_;
  OneShotTimer timer_;
  std::uint64_t nextId_ = 1;
  AsyncScope scope_;
};

}  // namespace velmork
