/*
 * Turns page messages into command replies or events, and host events into wire text. An invoke is
 * answered through the reply function given with its message, while an emit goes to the per-page
 * hook, then the host's listeners, then the page sink unless its name is kept back. Listeners sit
 * in a map under growing ids, so they are called in the order they were added. While no page sink
 * is set, outgoing events are dropped, not queued.
 */
#include "host/bridge.hpp"

#include <memory>
#include <vector>

#include "core/log.hpp"

namespace velmork {

std::string greeting(std::string_view name) {
  return "Hello " + std::string(name) + ", this greeting comes from the Velmork host.";
}

std::string eventMessage(std::string_view event, const Json& payload) {
  // Written around the payload's text: a whole view or a run of chart points is not copied into
  // a wrapping object first.
  std::string text = R"({"kind":"event","event":)";
  // Passing the name through Json quotes and escapes it: event a with payload 1 gives
  // {"kind":"event","event":"a","payload":1}.
  appendText(text, Json(event));
  text += R"(,"payload":)";
  appendText(text, payload);
  text += '}';
  return text;
}

Bridge::Bridge(std::string applicationVersion) : version_(std::move(applicationVersion)) {}

CommandResult Bridge::invoke(std::string_view command, const Json& args) const {
  if (command == versionCommand) return Json(version_);
  if (command == "greet") {
    const Json& name = field(args, "name");
    // An absent name and one of the wrong type are told apart: {} reports the missing key,
    // {"name":5} reports "invalid type: number, expected a string".
    std::string problem;
    if (!args.is_object() || !args.contains("name")) {
      problem = "command greet missing required key name";
    } else if (!name.is_string()) {
      problem = std::string("invalid type: ") + name.type_name() + ", expected a string";
    }
    if (!problem.empty()) return CommandRejection{"invalid args `name` for command `greet`: " + problem};
    return Json(greeting(name.get<std::string>()));
  }
  return CommandRejection{"command " + std::string(command) + " not found"};
}

void Bridge::receive(std::string_view text, const Reply& reply, const PageEvents& fromPage) {
  try {
    const auto message = parseJson(text);
    if (!message || !message->is_object()) {
      log::warn("bridge: dropped a page message that is not a JSON object");
      return;
    }
    const Json& kind = field(*message, "kind");
    if (kind == "invoke") {
      const Json& id = field(*message, "id");
      const Json& command = field(*message, "cmd");
      // The id is what ties a reply to its request, so without one the message is dropped
      // unanswered; an unknown command with a valid id still gets a reply with ok false.
      if (!id.is_number_integer() || !command.is_string()) {
        log::warn("bridge: dropped an invoke without a whole-number id or a command name");
        return;
      }
      const Json& args = field(*message, "args");
      // Null args become an empty object, so greet then answers that its key is missing.
      const CommandResult result = invoke(command.get<std::string>(), args.is_null() ? Json::object() : args);
      Json answer = Json::object();
      answer["kind"] = "reply";
      answer["id"] = id;
      if (const Json* value = std::get_if<Json>(&result)) {
        answer["ok"] = true;
        answer["result"] = *value;
      } else {
        answer["ok"] = false;
        answer["error"] = std::get<CommandRejection>(result).error;
      }
      if (reply) reply(toText(answer));
    } else if (kind == "emit") {
      const Json& event = field(*message, "event");
      if (!event.is_string() || event.get_ref<const std::string&>().empty()) {
        log::warn("bridge: dropped an emit without an event name");
        return;
      }
      const std::string& name = event.get_ref<const std::string&>();
      const Json& payload = field(*message, "payload");
      if (fromPage) fromPage(name, payload);
      deliver(name, payload);
      if (pageSink_ && !hostOnly_.contains(name)) pageSink_(eventMessage(name, payload));
    } else {
      log::warn("bridge: dropped a page message of unknown kind");
    }
  } catch (const std::exception& e) {
    log::error(std::string("bridge: a page message failed: ") + e.what());
  } catch (...) {
    log::error("bridge: a page message failed");
  }
}

void Bridge::emit(std::string_view event, const Json& payload) {
  if (pageSink_) pageSink_(eventMessage(event, payload));
}

void Bridge::emitText(const std::string& wireMessage) {
  if (pageSink_) pageSink_(wireMessage);
}

void Bridge::emitTexts(const std::vector<std::string>& wireMessages) {
  if (!pageSink_ || wireMessages.empty()) return;
  // A single message goes out as it is, without the batch wrapper.
  if (wireMessages.size() == 1) return pageSink_(wireMessages.front());
  // The wrapper takes 30 bytes, so 32 covers it, and each message adds one for a comma: messages
  // of 10 and 20 bytes reserve 64 and fill 61.
  std::size_t size = 32;
  for (const std::string& message : wireMessages) size += message.size() + 1;
  std::string batch;
  batch.reserve(size);
  batch += R"({"kind":"batch","messages":[)";
  for (std::size_t i = 0; i < wireMessages.size(); ++i) {
    if (i > 0) batch += ',';
    // Joined as raw text without parsing, so each message must already be complete JSON, as
    // eventMessage makes it.
    batch += wireMessages[i];
  }
  batch += "]}";
  pageSink_(batch);
}

void Bridge::deliver(std::string_view event, const Json& payload) {
  Json wrapped = Json::object();
  wrapped["event"] = event;
  wrapped["payload"] = payload;
  // Listeners may add or remove listeners: collect first, then call those still registered.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, entry] : listeners_) {
    if (entry.event == event) ids.push_back(id);
  }
  for (const std::uint64_t id : ids) {
    auto it = listeners_.find(id);
    // Removed by a listener called earlier for this event. One added meanwhile is not in ids and
    // waits for the next event.
    if (it == listeners_.end()) continue;
    // Called through a copy, since the entry may be erased before or during the call.
    Listener listener = it->second.listener;
    // Erased before the call, so the same event emitted from inside the listener does not reach it
    // again.
    if (it->second.once) listeners_.erase(it);
    // Caught per listener, so one that throws does not keep the rest from the event.
    try {
      listener(wrapped);
    } catch (const std::exception& e) {
      log::error("bridge: a listener of " + std::string(event) + " failed: " + e.what());
    } catch (...) {
      log::error("bridge: a listener of " + std::string(event) + " failed");
    }
  }
}

Bridge::Unlisten Bridge::add(std::string event, Listener listener, bool once) {
  // Ids are not reused, so a late or repeated unlisten cannot remove another listener. The
  // returned function holds this bridge by pointer and must not be called after it is gone.
  const std::uint64_t id = nextId_++;
  listeners_.emplace(id, Entry{std::move(event), std::move(listener), once});
  return [this, id] { listeners_.erase(id); };
}

Bridge::Unlisten Bridge::listen(std::string event, Listener listener) { return add(std::move(event), std::move(listener), false); }
Bridge::Unlisten Bridge::once(std::string event, Listener listener) { return add(std::move(event), std::move(listener), true); }

std::size_t Bridge::listenerCount(std::string_view event) const {
  std::size_t count = 0;
  for (const auto& [id, entry] : listeners_) count += entry.event == event;
  return count;
}

}  // namespace velmork
