#pragma once
// The clipboard through the page: the console asks the page to put the text on the clipboard
// ("console:clipboard" {id, text}) and learns from "console:clipboard-done" {id, ok} whether it
// is there. An answer that does not come within five seconds counts as a failure.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/async_scope.hpp"
#include "core/loop.hpp"
#include "host/bridge.hpp"
#include "platform/clipboard.hpp"

namespace velmork {

class PageClipboard final : public Clipboard {
 public:
  static constexpr std::int64_t answerTimeoutMs = 5000;
  static constexpr std::string_view requestEvent = "console:clipboard";
  static constexpr std::string_view answerEvent = "console:clipboard-done";

  // `hostPost` runs a task on the thread that owns the bridge.
  PageClipboard(Loop& loop, Bridge& bridge, std::function<void(std::function<void()>)> hostPost);
  ~PageClipboard() override;

  void writeText(std::string text, std::function<void(bool ok)> done) override;

 private:
  struct Pending {
    std::function<void(bool)> done;
    TimerId timeout;
  };
  void finish(std::uint64_t id, bool ok);

  Loop& loop_;
  Bridge& bridge_;
  std::function<void(std::function<void()>)> hostPost_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Pending> pending_;
  // Last: detaches the answer listener and ends the answer time-outs first.
  AsyncScope scope_;
};

}  // namespace velmork
