/*
 * Feeds JSON texts to a Bridge as a page would and checks the replies, the calls to host listeners
 * and the texts that go out to pages. The fixture parses outgoing texts into one list and replies
 * into another, so a test reads its results from there. An invoke is answered through the reply
 * callback; an emit goes to the host's listeners and, unless its event is kept from pages, to the
 * page sink. Results are checked right after each call, so the tests rely on the bridge working
 * synchronously. The two Configuration tests at the end need no bridge.
 */
#include "host/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "main/config.hpp"

namespace velmork {
namespace {

using ::testing::HasSubstr;

struct Wire {
  std::vector<Json> toPages;
  std::vector<Json> replies;
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // Dereferencing the parse result requires each text for pages to be valid JSON; any other
    // would leave no value to store.
    bridge.setPageSink([this](const std::string& text) { wire.toPages.push_back(*parseJson(text)); });
    // Rejections and a throwing listener are provoked on purpose, so log lines are dropped. The
    // sink outlives the fixture, hence the destructor puts the earlier one back.
    previous = log::setSink([](log::Level, std::string_view) {});
  }
  ~BridgeTest() override { log::setSink(previous); }
  void fromPage(const Json& message) {
    bridge.receive(toText(message), [this](const std::string& text) { wire.replies.push_back(*parseJson(text)); });
  }
  // Sends an invoke under the fixed id 7 and returns the newest reply, or null JSON if none has
  // come yet. When a second call in one test gets no answer, the reply of the first is returned
  // again.
  Json invoke(std::string_view command, const Json& args) {
    fromPage(Json{{"kind", "invoke"}, {"id", 7}, {"cmd", command}, {"args", args}});
    return wire.replies.empty() ? Json() : wire.replies.back();
  }

  Bridge bridge{std::string(AppIdentity::version)};
  Wire wire;
  log::Sink previous;
};

TEST_F(BridgeTest, GreetAnswersWithTheNameFromTheHost) {
  const Json reply = invoke("greet", Json{{"name", "Ann"}});
  // The id comes back as sent, which lets a page match a reply to its request.
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["ok"], true);
  const std::string text = reply["result"].get<std::string>();
  EXPECT_THAT(text, HasSubstr("Ann"));
  EXPECT_THAT(text, HasSubstr("host"));
  // One sentence: a single full stop, at the end, and no other sentence mark anywhere.
  EXPECT_EQ(text.find_first_of(".!?"), text.size() - 1) << text;
}

// A host with several pages learns which page spoke from the message itself, before the
// listeners run: the event of one page reaches that page's own reader and no other's.
TEST_F(BridgeTest, EachPageSeesItsOwnEventsBeforeTheListeners) {
  // Listener and page readers write to one list, so the comparison below fixes their order as well
  // as what they heard.
  std::vector<std::string> order;
  bridge.keepFromPages("page:visibility");
  bridge.listen("page:visibility", [&](const Json& event) { order.push_back("listener " + toText(event["payload"])); });
  // The name is copied into the reader because the parameter is gone once this factory returns;
  // the list outlives the readers and is held by reference.
  auto page = [&](std::string name) {
    return [&order, name](std::string_view event, const Json& payload) {
      order.push_back(name + " " + std::string(event) + " " + toText(payload));
    };
  };
  const std::string shown = R"({"kind":"emit","event":"page:visibility","payload":{"visible":true}})";
  bridge.receive(shown, {}, page("first"));
  bridge.receive(R"({"kind":"emit","event":"page:visibility","payload":{"visible":false}})", {}, page("second"));
  // An invoke is no event, so "third" must not appear in the expected order. Its reply callback is
  // empty, which the bridge has to cope with.
  bridge.receive(R"({"kind":"invoke","id":1,"cmd":"greet","args":{"name":"A"}})", {}, page("third"));
  bridge.receive(shown, {});  // a host with one page passes no reader
  EXPECT_EQ(order, (std::vector<std::string>{"first page:visibility {\"visible\":true}", "listener {\"visible\":true}",
                                             "second page:visibility {\"visible\":false}",
                                             "listener {\"visible\":false}", "listener {\"visible\":true}"}));
  EXPECT_TRUE(wire.toPages.empty());
}

TEST_F(BridgeTest, GreetWithoutATextNameIsRejectedNamingArgumentAndCommand) {
  // The name is absent, a number, then null: each must be refused with an error that names both
  // the argument and the command.
  for (const Json& args : {Json::object(), Json{{"name", 3}}, Json{{"name", nullptr}}}) {
    const Json reply = invoke("greet", args);
    EXPECT_EQ(reply["ok"], false);
    const std::string error = reply["error"].get<std::string>();
    EXPECT_THAT(error, HasSubstr("name"));
    EXPECT_THAT(error, HasSubstr("greet"));
  }
  // Called directly, the bridge returns a variant instead of a reply message. If greet accepted
  // the arguments, std::get would throw and fail the test.
  EXPECT_THAT(std::get<CommandRejection>(bridge.invoke("greet", Json::object())).error, HasSubstr("missing"));
  EXPECT_THAT(std::get<CommandRejection>(bridge.invoke("greet", Json{{"name", 3}})).error, HasSubstr("invalid type"));
}

TEST_F(BridgeTest, AnyOtherCommandIsNotFound) {
  const Json reply = invoke("foo", Json::object());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "command foo not found");
}

TEST_F(BridgeTest, ApplicationVersion) {
  // The version is spelled out rather than taken from AppIdentity, so a new version has to be
  // entered here and in IdentityWindowAndIcon.
  EXPECT_EQ(invoke("plugin:app|version", nullptr)["result"], "0.3.3");
}

TEST_F(BridgeTest, PageEventsReachHostListenersAndPages) {
  std::vector<Json> heard;
  bridge.listen("console:action", [&](const Json& e) { heard.push_back(e); });
  fromPage(Json{{"kind", "emit"}, {"event", "console:action"}, {"payload", {{"name", "x"}}}});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["payload"]["name"], "x");
  ASSERT_EQ(wire.toPages.size(), 1u);
  // What arrives as kind "emit" leaves as kind "event", with name and payload unchanged.
  EXPECT_EQ(wire.toPages[0], (Json{{"kind", "event"}, {"event", "console:action"}, {"payload", {{"name", "x"}}}}));
}

TEST_F(BridgeTest, EventsKeptFromPagesReachTheHostAlone) {
  std::vector<Json> heard;
  bridge.keepFromPages("console:applied");
  bridge.listen("console:applied", [&](const Json& e) { heard.push_back(e); });
  fromPage(Json{{"kind", "emit"}, {"event", "console:applied"}, {"payload", {{"round", 4}}}});
  // No listener exists for this event and it still goes out, so keeping one name back does not
  // hold up others.
  fromPage(Json{{"kind", "emit"}, {"event", "other"}, {"payload", 1}});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["payload"]["round"], 4);
  ASSERT_EQ(wire.toPages.size(), 1u);  // only the event the host did not keep
  EXPECT_EQ(wire.toPages[0]["event"], "other");
}

TEST_F(BridgeTest, HostEventsReachPagesOnly) {
  int heard = 0;
  bridge.listen("console:view", [&](const Json&) { ++heard; });
  bridge.emit("console:view", Json{{"seq", 1}});
  // Host events do not loop back: a listener that emits its own event name is not called again by
  // it.
  EXPECT_EQ(heard, 0);
  ASSERT_EQ(wire.toPages.size(), 1u);
  EXPECT_EQ(wire.toPages[0]["payload"]["seq"], 1);
}

TEST_F(BridgeTest, MessagesThatBelongTogetherGoAsOneBatchInOrder) {
  // A single message goes out bare, two are wrapped in a batch, and an empty list sends nothing,
  // so three calls make two texts.
  bridge.emitTexts({eventMessage("console:view", Json{{"seq", 1}})});
  bridge.emitTexts({eventMessage("console:view", Json{{"seq", 2}}), eventMessage("console:chart", Json{{"ops", 1}})});
  bridge.emitTexts({});
  ASSERT_EQ(wire.toPages.size(), 2u);
  EXPECT_EQ(wire.toPages[0], (Json{{"kind", "event"}, {"event", "console:view"}, {"payload", {{"seq", 1}}}}));
  EXPECT_EQ(wire.toPages[1], Json::parse(R"({"kind":"batch","messages":[
    {"kind":"event","event":"console:view","payload":{"seq":2}},
    {"kind":"event","event":"console:chart","payload":{"ops":1}}]})"));
}

TEST_F(BridgeTest, ListenOnceAndUnlisten) {
  int always = 0, once = 0, removed = 0;
  bridge.listen("e", [&](const Json&) { ++always; });
  bridge.once("e", [&](const Json&) { ++once; });
  const auto unlisten = bridge.listen("e", [&](const Json&) { ++removed; });
  unlisten();
  unlisten();  // a second call does nothing
  // Three events reach the plain listener three times, the once listener only for payload 0, and
  // the removed one not at all.
  for (int i = 0; i < 3; ++i) fromPage(Json{{"kind", "emit"}, {"event", "e"}, {"payload", i}});
  EXPECT_EQ(always, 3);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(removed, 0);
  // Of three registrations, once has dropped itself after its first event and the third was
  // unlistened, which leaves one.
  EXPECT_EQ(bridge.listenerCount("e"), 1u);
}

TEST_F(BridgeTest, NothingThePageSendsThrows) {
  int heard = 0;
  bridge.listen("boom", [&](const Json&) {
    ++heard;
    throw std::runtime_error("listener failure");
  });
  for (const char* text : {"", "not json", "[1,2]", "{\"kind\":\"invoke\"}", "{\"kind\":\"emit\",\"event\":5}",
                           "{\"kind\":\"emit\",\"event\":\"boom\"}", "{\"kind\":\"what\"}", "\"\xff\xfe\""}) {
    EXPECT_NO_THROW(bridge.receive(text, [](const std::string&) {}));
  }
  // Only the emit of "boom" reaches the listener, even without a payload, and its exception stays
  // inside receive. The other seven texts must not call it.
  EXPECT_EQ(heard, 1);
  // A payload with invalid UTF-8 still goes out as valid JSON.
  EXPECT_NO_THROW(bridge.emit("e", Json(std::string("bad \xff text"))));
  EXPECT_TRUE(parseJson(toText(wire.toPages.back())).has_value());
}

TEST(Configuration, IdentityWindowAndIcon) {
  EXPECT_EQ(AppIdentity::packageName, "velmork-desktop-app");
  EXPECT_EQ(AppIdentity::version, "0.3.3");
  EXPECT_EQ(AppIdentity::bundleIdentifier, "com.velmork.desktop");
  EXPECT_EQ(AppIdentity::windowTitle, "Velmork 一体机");
  // A default-constructed WindowSettings is the built-in window, so a changed default member shows
  // up in the checks below.
  const WindowSettings w;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.startPage, "index.html");
  EXPECT_EQ(w.width, 1080);
  EXPECT_EQ(w.height, 1920);
  EXPECT_FALSE(w.x || w.y || w.centred || w.fullScreen || w.maximised || w.alwaysOnTop || w.skipTaskbar ||
               w.transparent || w.menuBar);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus && w.fileDropEvents);
  EXPECT_EQ(windowIcon().size(), 4096u);
}

TEST(Configuration, EnvironmentOverridesTheBuiltInValues) {
  setenv("VELMORK_CLOUD_BASE", "http://127.0.0.1:7599", 1);
  setenv("VELMORK_MACHINE_URL", "ws://127.0.0.1:7411/ipad", 1);
  const InstallationSettings s = installationSettings();
  EXPECT_EQ(s.cloudBase, "http://127.0.0.1:7599");
  EXPECT_EQ(s.machineUrl, "ws://127.0.0.1:7411/ipad");
  // The environment belongs to the whole process: a leftover value would reach later tests and the
  // last check here, which expects port 7400 again and so shows that settings are read anew on
  // each call.
  unsetenv("VELMORK_CLOUD_BASE");
  unsetenv("VELMORK_MACHINE_URL");
  EXPECT_EQ(installationSettings().machineUrl, "ws://127.0.0.1:7400/ipad");
}

}  // namespace
}  // namespace velmork
