/*
 * Runs SettingController on a manual clock with a fake machine link and a scripted cloud, and
 * checks what it shows, stores and sends. Opening loads a record, from the cache for a visitor and
 * from the service for a member; moved sliders settle for a rest time before the start points go
 * to the machine. Leaving through the screen's own navigateBack saves and sends a loaded record,
 * whereas navigator.navigateBack takes the screen away without sending. The navigator owns the
 * screens it opens, so a reference to one must not be used after it is left.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/numbers.hpp"
#include "pages/home/setting_controller.hpp"
#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::cloudData;
using testing::cloudReply;

constexpr std::int64_t member = 27;

Json visitorRecord(std::int64_t startIn, std::int64_t startOut) {
  return Json{{"powerUnit", "kg"},         {"sysMode", "fixed"},
              {"startIn", startIn},        {"startOut", startOut},
              {"startPositionFlag", true}, {"inertiaCompensationFlag", true},
              {"inertiaCompensationLevel", 3}};
}

// userId, deviceProfile and calibration are not among the settings sent to the machine. They are
// here so that a save can be checked to hand them back to the service unchanged.
Json memberRecord() {
  return Json{{"powerUnit", "kg"},
              {"sysMode", "fixed"},
              {"startIn", 400},
              {"startOut", 1400},
              {"startPositionFlag", true},
              {"inertiaCompensationFlag", true},
              {"inertiaCompensationLevel", 2},
              {"userId", member},
              {"deviceProfile", "standard"},
              {"calibration", {{"by", "service"}, {"at", "2026-11-02"}}}};
}

// Slider position of a whole number of millimetres, written as decimals: 1009 -> "25.225".
std::string positionText(std::int64_t mm) {
  // One slider unit is 40 mm, so a millimetre is 25 thousandths of a unit. For 1009 the whole part
  // is 1009 / 40 = 25, the remainder 9, and 9 * 25 = 225. Integer arithmetic keeps the expected
  // text free of rounding.
  std::string text = std::to_string(mm / 40);
  std::int64_t thousandths = (mm % 40) * 25;
  if (thousandths == 0) return text;
  std::string digits = std::to_string(thousandths);
  // A small remainder needs leading zeros: 1001 mm leaves 25 thousandths, which must read 25.025
  // and not 25.25. Trailing zeros go next, so 1020 mm reads 25.5; the return for 0 above means a
  // nonzero digit is there to stop that loop.
  digits.insert(0, 3 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

class SettingTest : public ::testing::Test, public testing::ScreenRig {
 protected:
  SettingTest() {
    navigator.setFactory(routes::setting, [this](const Route&) {
      auto screen = std::make_unique<SettingController>(services, SettingParts{link, store, api, "1.4.2"});
      setting = screen.get();
      return screen;
    });
    // Opens the link, so that settings reach the transport and can be read back from sent().
    transport.accept();
    navigator.redirectTo(routes::home);  // the screen below
  }
  // The cached record equals the one a successful load answers with, so a later comparison shows
  // whether anything has overwritten it.
  void signIn() {
    cache.setLoginSession("tok-27", "2027-01-01", Json{{"userId", member}, {"nickname", "Lena"}}, memberRecord());
  }
  // This relies on the factory running inside navigateTo, since setting is dereferenced right
  // after it.
  SettingController& open() {
    navigator.navigateTo(routes::setting);
    return *setting;
  }
  // The member's record arrives as the screen's load answer.
  SettingController& openAsMember(const HttpOutcome& answer) {
    // The session and the answer have to be in place before the screen opens, because opening asks
    // for the record. Advancing by 0 delivers the answer without moving the clock, so the rest
    // time of the sliders still lies ahead.
    signIn();
    http.script(answer);
    SettingController& screen = open();
    loop.advance(0);
    return screen;
  }
  // Goes through the frames sent since the last clearSent and keeps the data of the modifySetting
  // ones, in the order they went out.
  std::vector<Json> settingsSent() const {
    std::vector<Json> result;
    for (const auto& text : transport.sent()) {
      Json message = *parseJson(text);
      if (message["dataType"] == "modifySetting") result.push_back(message["data"]);
    }
    return result;
  }
  std::size_t sentOfType(std::string_view type) const {
    std::size_t count = 0;
    for (const auto& text : transport.sent()) count += (*parseJson(text))["dataType"] == type;
    return count;
  }
  std::vector<std::string> cloudCalls() const {
    std::vector<std::string> result;
    for (const auto& sent : http.sent()) {
      // Cutting the address at /sys leaves method and path, so the expected texts do not depend on
      // the host.
      result.push_back(sent.request.method + " " + sent.request.url.substr(sent.request.url.find("/sys")));
    }
    return result;
  }
  // Lets the sliders come to rest and the guarded send go out.
  void rest() { loop.advance(SettingController::restMs + SettingController::sendDelayMs); }
  // No toast reads as an empty text, which lets a test expect silence with "".
  std::string toastText() const { return toast.current() ? toast.current()->text : ""; }

  SettingController* setting = nullptr;
};

// CON has to lie at least 10 mm below ECC. After a load ECC keeps its place and CON gives way:
// 1000/1005 becomes 995/1005, and the crossed 2000/1500 becomes 1490/1500. Where CON would fall
// below 0, ECC moves instead, so 0/0 becomes 0/10.
TEST_F(SettingTest, LoadedStartPointsAreBroughtToTheGapAndSentAboutHalfASecondLater) {
  struct Case {
    std::int64_t startIn, startOut;
    std::int64_t sentIn, sentOut;
  };
  const Case cases[] = {
      {1000, 1005, 995, 1005},  // corrected from the ECC side: the CON point moves down
      {300, 1200, 300, 1200},   // far enough apart: unchanged
      {1000, 1010, 1000, 1010}, // exactly the gap
      {2000, 1500, 1490, 1500}, // crossed
      {0, 0, 0, 10},            // ECC cannot go below its slider's end; the gap is taken from there
      {4000, 4000, 3990, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.startIn) + "/" + std::to_string(c.startOut));
    cache.setTouristSettingInfo(visitorRecord(c.startIn, c.startOut));
    // Drops the frames of the previous pass, so that the count below belongs to this case.
    transport.clearSent();
    SettingController& screen = open();
    // One millisecond short of the rest time nothing may have gone out. The wait after it covers
    // that millisecond and the delay of the send.
    loop.advance(SettingController::restMs - 1);
    EXPECT_TRUE(settingsSent().empty());
    rest();
    ASSERT_EQ(settingsSent().size(), 1u);
    // Compared as text, so the order of the keys counts as well as the values.
    EXPECT_EQ(toText(settingsSent()[0]),
              R"({"powerUnit":"kg","sysMode":"fixed","startIn":)" + std::to_string(c.sentIn) +
                  R"(,"startOut":)" + std::to_string(c.sentOut) +
                  R"(,"startPositionFlag":true,"inertiaCompensationFlag":true,"inertiaCompensationLevel":3})");
    EXPECT_EQ(screen.record()["startIn"], c.sentIn);
    EXPECT_EQ(screen.record()["startOut"], c.sentOut);
    navigator.navigateBack();
  }
}

// The slider moved last keeps its place and the other gives way. 29.875 * 40 = 1195 is just 5 mm
// below ECC at 1200, so ECC goes up to 1205; ECC at 22.5 * 40 = 900 lies below CON at 1000, so CON
// goes down to 890.
TEST_F(SettingTest, ASliderAtRestPushesTheOtherPointToTheGapFromItsOwnSide) {
  struct Case {
    const char* what;
    std::int64_t loadIn, loadOut;
    double moveIn, moveOut;  // in this order; NaN: not moved
    std::int64_t startIn, startOut;
  };
  // NaN marks a slider that is not moved. It is unequal even to itself, so the loop looks for it
  // with isnan.
  const double none = std::nan("");
  // 31 and 30.5 are 1240 and 1220 mm; ECC moved last, so CON gives way to 1220 - 10 = 1210. For
  // the position between steps, 24.9871 * 40 = 999.484, which is taken as 999.
  const Case cases[] = {
      {"CON to 5 mm below ECC pushes ECC up", 1000, 1200, 29.875, none, 1195, 1205},
      {"ECC below CON pulls CON down", 1000, 1200, none, 22.5, 890, 900},
      {"CON at its top puts ECC at the track's end", 1000, 1200, 99.75, none, 3990, 4000},
      {"CON far below ECC moves nothing", 1000, 1200, 10, none, 400, 1200},
      {"12.5 + 0.25 is exactly 12.75", 400, 504, 12.5, none, 500, 510},
      {"CON then ECC within the rest time: only the ECC side applies", 1000, 1200, 31, 30.5, 1210, 1220},
      {"a position between steps takes the nearest step", 1000, 1200, 24.9871, none, 999, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache.setTouristSettingInfo(visitorRecord(c.loadIn, c.loadOut));
    SettingController& screen = open();
    // Lets the message that follows a load go out first, so that the one counted below comes from
    // the sliders.
    rest();
    transport.clearSent();
    if (!std::isnan(c.moveIn)) screen.moveStartIn(c.moveIn);
    if (!std::isnan(c.moveOut)) screen.moveStartOut(c.moveOut);
    loop.advance(SettingController::restMs - 1);
    EXPECT_TRUE(settingsSent().empty());
    rest();
    ASSERT_EQ(settingsSent().size(), 1u);
    EXPECT_EQ(settingsSent()[0]["startIn"], c.startIn);
    EXPECT_EQ(settingsSent()[0]["startOut"], c.startOut);
    // Comparing decimal texts reveals a binary remainder in a position, which the whole
    // millimetres above would hide.
    EXPECT_EQ(numberText(screen.startInTemp()), positionText(c.startIn));
    EXPECT_EQ(numberText(screen.startOutTemp()), positionText(c.startOut));
    navigator.navigateBack();
  }
}

// CON goes up to 3990, the last position that leaves ECC its 10 mm on a track of 4000.
TEST_F(SettingTest, EveryStepOfTheTrackIsOneMillimetreAndTheGapStaysDecimalExact) {
  cache.setTouristSettingInfo(visitorRecord(0, 4000));
  SettingController& screen = open();
  rest();
  // Positions as the page's slider reports them: decimal texts of whole steps.
  for (std::int64_t mm = 0; mm <= 3990; ++mm) {
    // ECC goes back to its lowest position first and CON moves last, so where ECC ends follows
    // from CON and the gap alone: with CON at 1009 mm, ECC must end at 1019, position 25.475.
    screen.moveStartOut(SettingController::startOutMin);
    screen.moveStartIn(*parseNumber(positionText(mm)));
    rest();
    // ASSERT ends the run at the first wrong millimetre, where EXPECT could report thousands of
    // them.
    ASSERT_EQ(numberText(screen.startInTemp()), positionText(mm));
    ASSERT_EQ(numberText(screen.startOutTemp()), positionText(mm + 10)) << mm;
    ASSERT_EQ(screen.record()["startIn"], mm);
    ASSERT_EQ(screen.record()["startOut"], mm + 10);
  }
}

// Saving after a failed load would replace the member's settings with values they were not shown,
// so edits made in that state must reach neither the cache, the machine nor the service.
TEST_F(SettingTest, AMemberWhoseRecordFailedToLoadLeavesWithNothingSavedOrSent) {
  struct Case {
    const char* what;
    HttpOutcome answer;
    const char* toast;
  };
  // The toast is the service's own message and is expected just for the refusal; nullptr stands
  // for no cloud toast.
  const Case cases[] = {
      {"refused", cloudReply({{"success", false}, {"msg", "no settings"}, {"data", nullptr}}), "no settings"},
      {"server error", HttpOutcome::reply(500, "oops"), nullptr},
      {"no network", HttpOutcome::failed("connection refused"), nullptr},
      {"no record in the answer", cloudData(nullptr), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // lb differs from the kg in the record and in the edit below, so either of them being applied
    // would show here.
    global.powerUnit = "lb";
    cloudToasts.shown.clear();
    transport.clearSent();
    const std::size_t callsBefore = http.sent().size();
    SettingController& screen = openAsMember(c.answer);
    EXPECT_EQ(cloudCalls().back(), "GET /sys/setting/detail?userId=27");
    EXPECT_EQ(cloudToasts.shown, c.toast ? std::vector<std::string>{c.toast} : std::vector<std::string>{});
    EXPECT_FALSE(screen.loaded());
    const Json view = screen.view();
    EXPECT_TRUE(view["powerUnit"]["value"].is_null());
    EXPECT_TRUE(view["startIn"]["value"].is_null());
    // Empty controls alone would read as every choice switched off.
    EXPECT_EQ(view["notLoaded"], "设置加载失败，修改将不会保存");

    screen.setPowerUnit("kg");
    screen.moveStartIn(50);
    screen.navigateBack();
    rest();
    EXPECT_EQ(topRoute(), "pages/home/index");
    EXPECT_EQ(http.sent().size(), callsBefore + 1);  // the load, no save
    EXPECT_TRUE(settingsSent().empty());
    EXPECT_EQ(global.powerUnit, "lb");
    EXPECT_EQ(cache.getSettingInfo(), memberRecord());
  }
}

// The three onShow calls meet three states: after a failure it asks again, with a request under
// way it waits, and with a loaded record it does nothing. Loading once more in the last state
// would put kg back over the edited lb.
TEST_F(SettingTest, ShownAgainARecordThatFailedIsAskedForOnceMoreAndALoadedOneKeepsItsEdits) {
  SettingController& screen = openAsMember(HttpOutcome::failed("connection refused"));
  EXPECT_FALSE(screen.loaded());
  // Queued after the first load has failed, so it is the repeated request that receives it.
  http.script(cloudData(memberRecord()));
  screen.onShow();  // the window restored
  EXPECT_EQ(screen.view()["notLoaded"], "");  // asking again: no verdict yet
  screen.onShow();  // twice while the answer is on its way: one request
  loop.advance(0);
  EXPECT_TRUE(screen.loaded());
  screen.setPowerUnit("lb");
  screen.onShow();
  EXPECT_EQ(cloudCalls(), (std::vector<std::string>{"GET /sys/setting/detail?userId=27", "GET /sys/setting/detail?userId=27"}));
  EXPECT_EQ(screen.record()["powerUnit"], "lb");
  EXPECT_EQ(screen.view()["notLoaded"], "");
}

// With nothing in the cache, the visitor's record comes from defaultRecord. Its first message
// follows the rest time, and the second comes from leaving.
TEST_F(SettingTest, AVisitorWithoutAStoredRecordStartsFromTheBuiltInRecordAndKeepsIt) {
  SettingController& screen = open();
  EXPECT_TRUE(screen.loaded());
  EXPECT_EQ(screen.record(), SettingController::defaultRecord());
  rest();
  ASSERT_EQ(settingsSent().size(), 1u);
  EXPECT_EQ(toText(settingsSent()[0]),
            R"({"powerUnit":"kg","sysMode":"auto","startIn":300,"startOut":1200,"startPositionFlag":false,)"
            R"("inertiaCompensationFlag":true,"inertiaCompensationLevel":2})");

  screen.setPowerUnit("lb");
  screen.navigateBack();
  loop.advance(0);
  Json expected = SettingController::defaultRecord();
  expected["powerUnit"] = "lb";
  EXPECT_EQ(cache.getTouristSettingInfo(), expected);
  EXPECT_EQ(global.powerUnit, "lb");
  EXPECT_EQ(settingsSent().size(), 2u);
  EXPECT_TRUE(http.sent().empty());  // a visitor's settings never go to the cloud
  EXPECT_EQ(toastText(), "");
  EXPECT_EQ(topRoute(), "pages/home/index");
}

// A visitor's settings the store cannot keep still apply for this run, and the visitor is told.
TEST_F(SettingTest, AVisitorsSettingsThatCannotBeStoredApplyAndSaySo) {
  SettingController& screen = open();
  rest();
  // Writes begin to fail after the screen has opened and settled, so the save on leaving is the
  // one that meets the failure.
  keyValues.failWrites(true);
  screen.setPowerUnit("lb");
  screen.navigateBack();
  loop.advance(0);
  // Read through the cache: it hands out the new record although the write beneath it failed.
  EXPECT_EQ(cache.getTouristSettingInfo()["powerUnit"], "lb");
  EXPECT_EQ(global.powerUnit, "lb");
  EXPECT_EQ(toastText(), "设置无法保存在本机，重启后将恢复原设置");
}

// Leaving does not wait for the service: the cached record, the global unit, the machine message
// and the save request must be in place when navigateBack returns, before the loop runs again. The
// answers then differ just in the toast, which appears for success alone.
TEST_F(SettingTest, AMemberSavesAtOnceLocallyAndToTheCloudAndHearsOnlyOfSuccess) {
  struct Case {
    const char* what;
    HttpOutcome answer;
    const char* toast;
  };
  const Case cases[] = {
      {"saved", cloudData(nullptr), "保存成功"},
      {"refused", cloudReply({{"success", false}, {"msg", "busy"}, {"data", nullptr}}), ""},
      {"failed", HttpOutcome::failed("timed out"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    global.powerUnit = "kg";
    transport.clearSent();
    // Signing in again puts memberRecord back into the cache, which the previous case has
    // overwritten with its edits.
    SettingController& screen = openAsMember(cloudData(memberRecord()));
    rest();
    screen.setPowerUnit("lb");
    screen.setSysMode("auto");
    screen.setInertiaCompensationFlag(false);
    screen.setInertiaCompensationLevel(3);
    screen.setStartPositionFlag(false);
    screen.navigateBack();

    // Stored and sent before the service has answered.
    Json expected = memberRecord();
    expected["powerUnit"] = "lb";
    expected["sysMode"] = "auto";
    expected["inertiaCompensationFlag"] = false;
    expected["inertiaCompensationLevel"] = 3;
    expected["startPositionFlag"] = false;
    EXPECT_EQ(cache.getSettingInfo(), expected);
    EXPECT_EQ(global.powerUnit, "lb");
    // The first message followed the load, and the second is the one sent on leaving.
    ASSERT_EQ(settingsSent().size(), 2u);
    EXPECT_EQ(toText(settingsSent()[1]),
              R"({"powerUnit":"lb","sysMode":"auto","startIn":400,"startOut":1400,"startPositionFlag":false,)"
              R"("inertiaCompensationFlag":false,"inertiaCompensationLevel":3})");
    ASSERT_EQ(cloudCalls().back(), "POST /sys/setting/save");
    EXPECT_EQ(*parseJson(*http.sent().back().request.body), expected);  // other fields as received

    loop.advance(0);  // the screen has gone by the time the service answers
    EXPECT_EQ(topRoute(), "pages/home/index");
    // No answer was scripted for the save, so the request is still open here. The success toast
    // therefore has to work without the screen that asked for the save.
    http.answerLatest(c.answer);
    loop.advance(0);
    EXPECT_EQ(toastText(), c.toast);
    if (toast.current()) {
      EXPECT_EQ(toast.current()->icon, "success");
    }
    // Lets the toast of a saved case run out, so that the next case, which expects none, does not
    // find it.
    loop.advance(Toast::durationMs);
  }
}

// One screen stays open while mode, compensation and language change, so the view has to reflect
// the current values when it is read. Switching compensation off hides its level but must not
// clear it, because the machine message carries the level all the same.
TEST_F(SettingTest, TheViewFollowsModeCompensationAndLanguage) {
  cache.setTouristSettingInfo(visitorRecord(1000, 1200));
  SettingController& screen = open();
  Json view = screen.view();
  EXPECT_EQ(view["title"], "系统设置");
  EXPECT_EQ(view["startIn"]["label"], "向心起点(mm):");
  EXPECT_EQ(view["startOut"]["auto"], false);
  EXPECT_EQ(view["startOut"]["value"], 1200);
  EXPECT_EQ(view["inertiaCompensationLevel"]["shown"], true);
  EXPECT_TRUE(view["tool"].is_null());

  screen.setSysMode("auto");
  screen.setInertiaCompensationFlag(false);
  texts.setLocale("en");
  view = screen.view();
  EXPECT_EQ(view["startOut"]["auto"], true);
  EXPECT_EQ(view["startOut"]["autoText"], "Auto");
  EXPECT_EQ(view["inertiaCompensationLevel"]["shown"], false);
  EXPECT_EQ(view["sysMode"]["items"][1]["label"], "Fixed");
  EXPECT_EQ(view["inertiaCompensationLevel"]["items"][0]["label"], "low");

  // The position comes from the live store and not from the settings record, so it changes without
  // an edit, and it is shown as text.
  store.mutateGlobal([](GlobalModule& g) { g.setRealPos(1234); });
  EXPECT_EQ(screen.view()["realPos"]["value"], "1234");
  EXPECT_EQ(screen.view()["realPos"]["label"], "Current Position(mm):");

  // Hidden controls keep their values and still travel.
  screen.navigateBack();
  EXPECT_EQ(settingsSent().back()["startOut"], 1200);
  EXPECT_EQ(settingsSent().back()["inertiaCompensationLevel"], 3);
}

TEST_F(SettingTest, TheStationBlockShowsVersionMachineLinkAndCloudTextsAndFollowsTheLink) {
  cache.setTouristSettingInfo(visitorRecord(1000, 1200));
  SettingController& screen = open();
  struct Case {
    const char* locale;
    bool open;
    const char* title;
    const char* machineLabel;
    const char* machineValue;
  };
  // The order of the cases matters: the first uses the connection accepted in the constructor, the
  // second breaks it, the third changes just the language, and the fourth brings the link back.
  const Case cases[] = {
      {"zh", true, "本机状态", "设备连接", "已连接"},
      {"zh", false, "本机状态", "设备连接", "未连接"},
      {"en", false, "Station", "Machine", "Not connected"},
      {"en", true, "Station", "Machine", "Connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.open ? " open" : " closed"));
    texts.setLocale(c.locale);
    if (c.open != transport.isOpen()) {
      const auto before = screen.viewRevision();
      if (c.open) {
        // Reconnecting takes separate steps: nrconnect asks for it, running the loop starts the
        // attempt, and accept completes it.
        link.nrconnect();
        loop.runReady();
        ASSERT_TRUE(transport.connecting());
        transport.accept();
        ASSERT_TRUE(transport.isOpen());
      } else {
        transport.breakConnection();
      }
      // The link's state moves the view without any touch on the screen.
      EXPECT_NE(screen.viewRevision(), before);
    }
    const Json station = screen.view()["station"];
    EXPECT_EQ(station["title"], c.title);
    EXPECT_EQ(station["version"]["value"], "1.4.2");
    EXPECT_EQ(station["machine"]["label"], c.machineLabel);
    EXPECT_EQ(station["machine"]["connected"], c.open);
    EXPECT_EQ(station["machine"]["value"], c.machineValue);
    EXPECT_EQ(station["machine"]["address"], "ws://127.0.0.1:7400/ipad");
    EXPECT_FALSE(station.contains("cloud"));
  }
}

// A user part or a query can hold credentials, so both are cut from what is displayed, along with
// a fragment. An @ marks a user part just when it stands before the path, so one inside the path
// stays. Port and IPv6 brackets are kept.
TEST(SettingStation, TheMachineAddressIsShownWithoutUserPartOrQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"ws://127.0.0.1:7400/ipad", "ws://127.0.0.1:7400/ipad"},
      {"ws://service:s3cret@10.0.0.5:7400/ipad", "ws://10.0.0.5:7400/ipad"},
      {"ws://10.0.0.5:7400/ipad?token=abc#x", "ws://10.0.0.5:7400/ipad"},
      {"ws://[::1]:7400", "ws://[::1]:7400"},
      {"ws://10.0.0.5/a@b", "ws://10.0.0.5/a@b"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(shownMachineAddress(url), shown) << url;
}

// The screen is left within the rest time, so leaving has to apply the gap itself: CON at 29.9 *
// 40 = 1196 needs ECC at 1206, not the stored 1200.
TEST_F(SettingTest, ASliderLetGoJustBeforeLeavingIsSavedWithTheGap) {
  cache.setTouristSettingInfo(visitorRecord(1000, 1200));
  SettingController& screen = open();
  rest();
  transport.clearSent();
  screen.moveStartIn(29.9);  // 1196 mm, within the gap of 1200
  screen.navigateBack();
  rest();
  ASSERT_EQ(settingsSent().size(), 1u);  // the rest handler of the gone screen sends nothing
  EXPECT_EQ(settingsSent()[0]["startIn"], 1196);
  EXPECT_EQ(settingsSent()[0]["startOut"], 1206);
  EXPECT_EQ(cache.getTouristSettingInfo()["startOut"], 1206);
}

TEST_F(SettingTest, AStartPointSendIsDroppedWhileAnotherActionHoldsTheTapGuard) {
  cache.setTouristSettingInfo(visitorRecord(1000, 1200));
  SettingController& screen = open();
  rest();
  transport.clearSent();
  screen.moveStartIn(20);
  loop.advance(SettingController::restMs - 100);
  // Taken 100 ms before the slider counts as at rest, so the guard is still held when the start
  // points are due. The send is then dropped, not postponed.
  tapGuard.guard([] {}, TapGuard::buttonWindowMs);
  rest();
  EXPECT_TRUE(settingsSent().empty());
  EXPECT_EQ(screen.record()["startIn"], 800);  // taken all the same, and saved on leaving
}

// The correction goes out just for the member whose id the cache was given as debug user. The
// rig's cache was built with none, so the first screen sends no tool frame.
TEST_F(SettingTest, OnlyTheDebugMemberCorrectsTheOriginOncePerSecond) {
  signIn();
  http.script(cloudData(memberRecord()));
  SettingController& plain = open();
  plain.originCorrection();
  EXPECT_EQ(sentOfType("tool"), 0u);
  navigator.navigateBack();

  // The same member, named the debug user by this installation.
  LocalState debugCache{keyValues, member};
  ConsoleServices withDebug{loop, debugCache, texts, settle, tapGuard, navigator, toast, global, services.changed, services.chart, services.liveChanged};
  http.script(cloudData(memberRecord()));
  // Built directly and not by the navigator. It is declared after the cache and services it refers
  // to, so it is destroyed before them.
  SettingController screen(withDebug, SettingParts{link, store, api, "1.4.2"});
  EXPECT_EQ(screen.view()["tool"], "原点校正");
  screen.originCorrection();
  // The second press falls within toolTapMs of the first and is dropped. Once that time has
  // passed, the next one goes through.
  screen.originCorrection();
  EXPECT_EQ(sentOfType("tool"), 1u);
  loop.advance(SettingController::toolTapMs);
  screen.originCorrection();
  EXPECT_EQ(sentOfType("tool"), 2u);
  EXPECT_EQ(toText(*parseJson(transport.sent().back())), R"({"dataType":"tool","userId":27})");
}

// Two kinds of work can outlast a screen, a cloud answer and the rest timer of the sliders. Each
// is left pending, and the clock then runs well past it. The screen's own navigateBack would send
// by itself and spoil the check.
TEST_F(SettingTest, NothingRunsForAScreenThatHasGone) {
  signIn();
  SettingController& screen = open();  // load in flight
  screen.originCorrection();
  navigator.navigateBack();
  http.answerLatest(cloudData(memberRecord()));
  loop.advance(5000);
  EXPECT_TRUE(settingsSent().empty());
  EXPECT_EQ(http.sent().size(), 1u);

  // Turns the signed-in member into a visitor, so the second screen has its record at once and a
  // slider move can start the rest timer.
  cache.setTouristLoginFlag();
  SettingController& visitor = open();  // rest handler pending
  visitor.moveStartIn(5);
  navigator.navigateBack();
  loop.advance(5000);
  EXPECT_TRUE(settingsSent().empty());
}

// The rest between sets is the console's own preference: kept at once, for the visitors and for
// each member apart, within 30 to 300 s in steps of 15, and never sent to the machine or the service.
TEST_F(SettingTest, TheRestBetweenSetsAndSpokenCuesAreKeptPerPerson) {
  SettingController& visitor = open();
  EXPECT_EQ(visitor.view()["restSeconds"]["text"], "90 s");
  // Runs the action the way the page does, with the direction as an argument, so the limits are
  // tested in the controller and not in a button.
  const auto step = [&](SettingController& screen, int direction, int times) {
    for (int i = 0; i < times; ++i) screen.action("restSeconds")->run({{"direction", direction}});
  };
  step(visitor, 1, 1);
  // Id 0 holds the visitors' preferences. It is read straight after the step, with neither a rest
  // time nor leaving in between.
  EXPECT_EQ(MemberPreferences::read(cache, 0).restSeconds, 105);
  // From 105 the limit of 300 is reached after 13 raises, and the other 7 must change nothing. On
  // the way down, 18 of the 30 steps reach the lower limit of 30.
  step(visitor, 1, 20);
  EXPECT_EQ(visitor.view()["restSeconds"]["value"], 300);
  EXPECT_EQ(visitor.view()["restSeconds"]["canRaise"], false);
  step(visitor, -1, 30);
  EXPECT_EQ(visitor.view()["restSeconds"]["value"], 30);
  EXPECT_EQ(visitor.view()["restSeconds"]["canLower"], false);
  step(visitor, 5, 1);  // not a step the page offers
  EXPECT_EQ(MemberPreferences::read(cache, 0).restSeconds, 30);
  navigator.navigateBack();

  SettingController& lena = openAsMember(cloudData(memberRecord()));
  EXPECT_EQ(lena.view()["restSeconds"]["value"], 90);  // not the visitors' 30
  // Two steps down from 90 give 60 for this member, while the visitors' 30 stays as it was.
  step(lena, -1, 2);
  EXPECT_EQ(MemberPreferences::read(cache, member).restSeconds, 60);
  EXPECT_EQ(MemberPreferences::read(cache, 0).restSeconds, 30);
  // The spoken cues' switch is kept the same way.
  EXPECT_EQ(lena.view()["spokenCues"]["value"], false);
  // Both preferences belong to the same person, so storing one must leave the other alone: the
  // rest time is still 60 below.
  lena.action("spokenCues")->run({{"value", true}});
  EXPECT_TRUE(MemberPreferences::read(cache, member).spokenCues);
  EXPECT_FALSE(MemberPreferences::read(cache, 0).spokenCues);
  EXPECT_EQ(MemberPreferences::read(cache, member).restSeconds, 60);
  // Looks through the machine messages and cloud requests of both persons, since the preferences
  // must not travel with any of them.
  for (const Json& sent : settingsSent()) EXPECT_FALSE(sent.contains("spokenCues"));
  for (const Json& sent : settingsSent()) EXPECT_FALSE(sent.contains("restSeconds"));
  for (const auto& call : http.sent()) EXPECT_EQ(call.request.body.value_or("").find("restSeconds"), std::string::npos);
}

}  // namespace
}  // namespace velmork
