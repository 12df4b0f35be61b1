#pragma once
// The host bridge: commands from the page, and events in both directions. It lives on the host
// thread (the GTK main thread, or the browser backend's server thread); the console reaches it
// only through closures posted there.
//
// Wire (JSON text), shared with ui/src/bridge/client.ts:
//   page → host  {kind:"invoke", id, cmd, args} | {kind:"emit", event, payload}
//   host → page  {kind:"reply", id, ok, result | error} | {kind:"event", event, payload}
//                | {kind:"batch", messages:[event, ...]}: events that belong together, in order
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace velmork {

struct CommandRejection {
  std::string error;
};
using CommandResult = std::variant<Json, CommandRejection>;

class Bridge {
 public:
  // What a host listener receives: an object whose `payload` field holds the event's payload.
  using Listener = std::function<void(const Json& event)>;
  // Sends one wire message to every page.
  using PageSink = std::function<void(const std::string& text)>;
  // Sends one wire message to the page that sent the message being handled.
  using Reply = std::function<void(const std::string& text)>;
  // Removes the listener it came from; calling it twice does nothing.
  using Unlisten = std::function<void()>;
  // Sees each event one page emits, with that page's message (a host that keeps state per page,
  // as the browser backend keeps each page's visibility, reads it here).
  using PageEvents = std::function<void(std::string_view event, const Json& payload)>;

  explicit Bridge(std::string applicationVersion);

  void setPageSink(PageSink sink) { pageSink_ = std::move(sink); }

  // One message from a page: `reply` answers that page, and `fromPage`, when given, sees an
  // event it emits before the host's listeners do. Never throws; malformed messages are logged
  // and dropped.
  void receive(std::string_view text, const Reply& reply, const PageEvents& fromPage = {});

  // Commands: `greet` and the application version; anything else is rejected.
  CommandResult invoke(std::string_view command, const Json& args) const;
  const std::string& applicationVersion() const { return version_; }

  // Events from the host reach every page listener.
  void emit(std::string_view event, const Json& payload);
  // The same with the wire message already made (eventMessage), so that another thread can
  // pay for serialising it.
  void emitText(const std::string& wireMessage);
  // Several such messages in order, as one wire message (one write, one delivery on the page).
  void emitTexts(const std::vector<std::string>& wireMessages);
  Unlisten listen(std::string event, Listener listener);
  // Page events of this name reach the host's listeners only, not the pages: the console's own
  // inbound messages (touches, confirmations, answers) have no listener on any page, and sending
  // each back would cost a write and a parse for nothing, many times a second.
  void keepFromPages(std::string event) { hostOnly_.insert(std::move(event)); }
  Unlisten once(std::string event, Listener listener);
  std::size_t listenerCount(std::string_view event) const;

  static constexpr std::string_view versionCommand = "plugin:app|version";

 private:
  struct Entry {
    std::string event;
    Listener listener;
    bool once = false;
  };
  void deliver(std::string_view event, const Json& payload);
  Unlisten add(std::string event, Listener listener, bool once);

  std::string version_;
  PageSink pageSink_;
  std::set<std::string, std::less<>> hostOnly_;
  std::map<std::uint64_t, Entry> listeners_;
  std::uint64_t nextId_ = 1;
};

// `greet`'s answer for a name.
std::string greeting(std::string_view name);
// A wire message that carries one event to the page.
std::string eventMessage(std::string_view event, const Json& payload);

}  // namespace velmork
