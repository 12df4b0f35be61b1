#pragma once
// Keeping the display awake through the page ("console:keep-awake" {on}): the page holds a
// screen wake lock while asked to, where its engine offers one.
#include <functional>

#include "host/bridge.hpp"
#include "platform/keep_awake.hpp"

namespace velmork {

class PageKeepAwake final : public KeepAwake {
 public:
  static constexpr std::string_view event = "console:keep-awake";

  PageKeepAwake(Bridge& bridge, std::function<void(std::function<void()>)> hostPost)
      : bridge_(bridge), hostPost_(std::move(hostPost)) {}

  void setKeepScreenOn(bool on) override {
    hostPost_([this, on] { bridge_.emit(event, Json{{"on", on}}); });
  }

 private:
  Bridge& bridge_;
  std::function<void(std::function<void()>)> hostPost_;
};

}  // namespace velmork
