/*
 * Checks the countdown of a rest and the stored preference for its length. A manual loop moves the
 * time, so texts, redraws and the closing beep can be pinned to exact moments, and an empty loop
 * at the end proves that no timer is left behind. The preference test passes records through
 * LocalState and expects 90 seconds wherever a value cannot be used.
 */
#include <gtest/gtest.h>

#include "components/member_preferences.hpp"
#include "components/rest_timer.hpp"
#include "core/local_state.hpp"
#include "core/manual_loop.hpp"
#include "core/text_catalogue.hpp"
#include "core/toast.hpp"
#include "platform/fake/fake_platform.hpp"

namespace velmork {
namespace {

// The timer is declared last because it is given the members above it, and so it is destroyed
// first. The constructor sets English so that texts can be compared literally.
struct RestRig {
  RestRig() { texts.setLocale("en"); }
  std::string toastText() const { return toast.current() ? toast.current()->text : ""; }
  // A hidden view holds only "show", so the text is read with an empty default.
  std::string shown() const { return rest.view().value("text", std::string()); }

  ManualLoop loop;
  MemoryKeyValueStore store;
  LocalState cache{store, std::nullopt};
  TextCatalogue texts{cache};
  Toast toast{loop, [] {}};
  FakeSound sound;
  int changes = 0;
  RestTimer rest{RestTimerParts{loop, cache, texts, toast, sound, [this] { ++changes; }}};
};

TEST(RestTimer, CountsDownWholeSecondsAndEndsWithABeepAndANotice) {
  RestRig rig;
  EXPECT_EQ(rig.rest.view(), (Json{{"show", false}}));
  rig.rest.start(90);
  EXPECT_EQ(rig.shown(), "Rest 1:30");
  // Seconds left are rounded up: 89.6 still shows 1:30, and 89.0 turns it to 1:29.
  rig.loop.advance(400);
  EXPECT_EQ(rig.shown(), "Rest 1:30");  // a second begun counts whole
  rig.loop.advance(600);
  EXPECT_EQ(rig.shown(), "Rest 1:29");
  const int changesAfterOne = rig.changes;
  rig.loop.advance(28'000);
  EXPECT_EQ(rig.shown(), "Rest 1:01");
  EXPECT_EQ(rig.changes - changesAfterOne, 28);  // one redraw a second, no more
  rig.loop.advance(55'000);
  EXPECT_EQ(rig.shown(), "Rest 0:06");
  EXPECT_EQ(rig.sound.beeps, 0);
  rig.loop.advance(6'000);
  EXPECT_FALSE(rig.rest.running());
  EXPECT_EQ(rig.rest.view(), (Json{{"show", false}}));
  EXPECT_EQ(rig.sound.beeps, 1);
  EXPECT_EQ(rig.sound.raisedTo, std::vector<double>{RestTimer::endVolume});
  EXPECT_EQ(rig.toastText(), "Rest is over, ready for the next set");
  rig.loop.advance(10'000);
  EXPECT_EQ(rig.sound.beeps, 1);
  // Timer and toast were given the same loop, so zero pending covers whatever the notice scheduled
  // as well.
  EXPECT_EQ(rig.loop.pendingCount(), 0u);
}

TEST(RestTimer, ARestCutShortEndsQuietly) {
  struct Case {
    const char* what;
    std::function<void(RestRig&)> cut;
    bool running;  // a new rest of 30 s stands afterwards
  };
  const Case cases[] = {
      {"stopped (a new set)", [](RestRig& r) { r.rest.stop(); }, false},
      {"another person signs in", [](RestRig& r) { r.cache.setTouristLoginFlag(); }, false},
      {"started again", [](RestRig& r) { r.rest.start(30); }, true},
  };
  for (const Case& c : cases) {
    RestRig rig;
    rig.rest.start(60);
    rig.loop.advance(20'500);
    c.cut(rig);
    EXPECT_EQ(rig.rest.running(), c.running) << c.what;
    // This reaches 60.5 s, past the end of the first rest, so silence proves the cut. The rest
    // restarted with 30 s ends inside these 40 s and beeps once.
    rig.loop.advance(40'000);
    EXPECT_EQ(rig.sound.beeps, c.running ? 1 : 0) << c.what;
    EXPECT_EQ(rig.loop.pendingCount(), 0u) << c.what;
  }
  // A rest that outlives nobody: its timer goes with it.
  ManualLoop loop;
  MemoryKeyValueStore store;
  LocalState cache{store, std::nullopt};
  TextCatalogue texts{cache};
  Toast toast{loop, [] {}};
  FakeSound sound;
  {
    RestTimer rest{RestTimerParts{loop, cache, texts, toast, sound, {}}};
    rest.start(30);
  }
  EXPECT_EQ(loop.pendingCount(), 0u);
  cache.setTouristLoginFlag();  // the session listener went too
}

TEST(MemberPreferences, ReadWithDefaultsAndKeptPerPerson) {
  MemoryKeyValueStore store;
  LocalState cache{store, std::nullopt};
  // 29 and 301 fall back to 90 and are not clamped to the nearest bound. Digits in a string are
  // accepted, so "60" gives 60, while "x" and null give the default.
  const std::pair<Json, int> restCases[] = {
      {Json::object(), 90},           {{{"restSeconds", 45}}, 45},   {{{"restSeconds", 300}}, 300},
      {{{"restSeconds", 29}}, 90},    {{{"restSeconds", 301}}, 90},  {{{"restSeconds", "60"}}, 60},
      {{{"restSeconds", "x"}}, 90},   {{{"restSeconds", nullptr}}, 90},
  };
  for (const auto& [record, seconds] : restCases) {
    cache.setConsolePreferences(27, record);
    EXPECT_EQ(MemberPreferences::read(cache, 27).restSeconds, seconds) << toText(record);
  }
  MemberPreferences member;
  member.restSeconds = 120;
  EXPECT_TRUE(member.write(cache, 27));
  EXPECT_EQ(MemberPreferences::read(cache, 27).restSeconds, 120);
  EXPECT_EQ(MemberPreferences::read(cache, 0).restSeconds, 90);  // the visitors keep their own
  MemoryKeyValueStore odd;
  // Written straight into the store, past the setter: valid JSON, but an array in place of an
  // object, which has to read as the default.
  odd.write("consolePreferences.0", "[1]");
  LocalState oddCache{odd, std::nullopt};
  EXPECT_EQ(MemberPreferences::read(oddCache, 0).restSeconds, 90);
}

}  // namespace
}  // namespace velmork
