/*
 * Keeps one settings record in memory between its loading and its saving, together with two slider
 * positions that run ahead of it. load() takes the record from local state for a visitor or from
 * the cloud for a member, and fill() repairs it and sets loaded_, without which the setters do
 * nothing. Slider moves change just the positions; when the settle timer fires, the gap is
 * enforced, both points are written into the record and a guarded send is asked for.
 * navigateBack() does the same for a slider still pending, then stores and sends the record.
 * Changes to what is shown go through touch(), which raises the revision of view().
 */
#include "pages/home/setting_controller.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/numbers.hpp"
#include "link/machine_messages.hpp"

namespace velmork {
namespace {

// The choices view() offers. isUnit() and isMode() repeat the same words, so a new choice has to
// be added in both places: otherwise it is shown but refused by the setter, and fill() replaces it
// when it is loaded.
constexpr const char* unitChoices[] = {"kg", "lb"};
constexpr const char* modeChoices[] = {"auto", "fixed"};

bool isUnit(const Json& value) { return value == "kg" || value == "lb"; }
bool isMode(const Json& value) { return value == "auto" || value == "fixed"; }
// The comparison is with exact values, so 2.0 passes and 2.5 does not. fill() relies on this when
// it casts the level to an integer.
bool isLevel(const Json& value) {
  const auto level = readNumber(value);
  return level && (*level == 1 || *level == 2 || *level == 3);
}
// Only the form is checked here, not the range: 5000 passes, and fill() then clamps the slider
// position made from it.
bool isMillimetres(const Json& value) {
  const auto mm = readNumber(value);
  return mm && std::isfinite(*mm);
}

// A position of the 0.025 grid, as the slider can stand.
double onGrid(double position) {
  // Snaps to the nearest step: 12.51 / 0.025 is 500.4, which rounds to 500 and gives 12.5. The
  // outer rounding to three decimals removes the binary residue of the multiplication, so that
  // equal grid positions compare equal in moveStartIn() and moveStartOut().
  return roundTo(std::round(position / SettingController::positionStep) * SettingController::positionStep, 3);
}

// One grid step is a whole millimetre: 12.525 * 40 gives 501. Rounding, not truncating, keeps a
// product that falls just short of 501 from becoming 500.
std::int64_t millimetres(double position) {
  return static_cast<std::int64_t>(std::llround(position * SettingController::millimetresPerPosition));
}

}  // namespace

std::string shownMachineAddress(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  if (const auto colon = rest.find("://"); colon != std::string_view::npos) {
    scheme = std::string(rest.substr(0, colon + 3));
    rest.remove_prefix(colon + 3);
  }
  // The query and fragment go first, so that a slash or an @ inside them is not taken for the
  // start of the path or the end of the user part.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto pathStart = rest.find('/');
  const std::string_view authority = rest.substr(0, pathStart);
  // The last @ before the path ends the user part, so a password that itself contains an @ is
  // removed whole; an @ in the path stays. With user:pass@host/live?k=1 after the scheme,
  // host/live is left.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return scheme + std::string(rest);
}

// fill() copies single fields from here and then reads them without a further check, so each of
// the seven must be present and in a form its own test accepts. The two points, 300 and 1200 mm,
// stand at positions 7.5 and 30.
Json SettingController::defaultRecord() {
  return Json{{"powerUnit", "kg"},         {"sysMode", "auto"},
              {"startIn", 300},            {"startOut", 1200},
              {"startPositionFlag", false}, {"inertiaCompensationFlag", true},
              {"inertiaCompensationLevel", 2}};
}

// Members are initialised in the order of their declaration in the class, not of this list.
// userId_ has to stay declared before touristLoginFlag_ and preferences_, since both are worked
// out from it.
SettingController::SettingController(ConsoleServices& services, SettingParts parts)
    : services_(services),
      parts_(parts),
      userId_(services.state.getUserId()),
      touristLoginFlag_(userId_ == 0),
      debugUser_(services.state.getDebugUserFlag()),
      shownRealPos_(parts.store.global().realPos()),
      shownSocketOpen_(parts.store.global().socketOpen()),
      scope_(services.loop) {
  registerActions();
  // The store reports by module, not by value. The last shown position and link state are compared
  // here so that other changes in the global module do not cause a new view.
  const std::size_t listener = parts_.store.onChange(scope_.guard([this](StoreModule module) {
    if (module != StoreModule::global) return;
    const double position = parts_.store.global().realPos();
    const bool open = parts_.store.global().socketOpen();
    if (position == shownRealPos_ && open == shownSocketOpen_) return;
    shownRealPos_ = position;
    shownSocketOpen_ = open;
    touch();
  }));
  scope_.onEnd([this, listener] { parts_.store.removeListener(listener); });
  // For a visitor this fills the record and schedules the first rest handler before the
  // constructor returns; for a member the controls stay empty until the cloud answers.
  load();
}

SettingController::~SettingController() = default;

// The get calls depend on the argument types declared beside them, so the two must be changed
// together. A type does not limit the value: the setters still check for an unknown unit, mode,
// level or direction themselves.
void SettingController::registerActions() {
  addAction("powerUnit", {{"value", ArgType::text}},
            [this](const Json& args) { setPowerUnit(args["value"].get<std::string>()); });
  addAction("sysMode", {{"value", ArgType::text}}, [this](const Json& args) { setSysMode(args["value"].get<std::string>()); });
  addAction("startPositionFlag", {{"value", ArgType::boolean}},
            [this](const Json& args) { setStartPositionFlag(args["value"].get<bool>()); });
  addAction("inertiaCompensationFlag", {{"value", ArgType::boolean}},
            [this](const Json& args) { setInertiaCompensationFlag(args["value"].get<bool>()); });
  addAction("inertiaCompensationLevel", {{"value", ArgType::integer}},
            [this](const Json& args) { setInertiaCompensationLevel(args["value"].get<std::int64_t>()); });
  addAction("startIn", {{"position", ArgType::number}}, [this](const Json& args) { moveStartIn(args["position"].get<double>()); });
  addAction("startOut", {{"position", ArgType::number}},
            [this](const Json& args) { moveStartOut(args["position"].get<double>()); });
  addAction("tool", {}, [this](const Json&) { originCorrection(); });
  addAction("back", {}, [this](const Json&) { navigateBack(); });
  addAction("restSeconds", {{"direction", ArgType::integer}},
            [this](const Json& args) { stepRestSeconds(args["direction"].get<int>()); });
  addAction("spokenCues", {{"value", ArgType::boolean}}, [this](const Json& args) { setSpokenCues(args["value"].get<bool>()); });
}

void SettingController::load() {
  if (touristLoginFlag_) {
    const Json stored = services_.state.getTouristSettingInfo();
    if (stored.is_object()) {
      fill(stored);
    } else {
      log::info("settings: no visitor settings stored; starting from the built-in record");
      fill(defaultRecord());
    }
    return;
  }
  // While this is set, onShow() does not ask a second time and view() does not yet report a failed
  // load. The answer clears it first, whichever way it turns out.
  loading_ = true;
  parts_.api.setting.query(userId_, scope_.guard([this](const CloudResult& result) {
    loading_ = false;
    if (!result.success()) {
      // The request layer has told the member; the controls stay empty and leaving saves nothing.
      log::warn("settings: the member's settings could not be loaded" +
                (result.failure.empty() ? std::string() : " (" + result.failure + ")"));
      touch();
      return;
    }
    // A successful answer without an object counts as not loaded, unlike an object with missing
    // fields, which fill() completes. loaded_ stays false, so the next onShow() asks again.
    if (!result.data().is_object()) {
      log::warn("settings: the service answered no settings record; nothing is shown or saved");
      touch();
      return;
    }
    fill(result.data());
  }));
}

void SettingController::onShow() {
  // Loading again over a loaded record would throw away unsaved edits, a running request needs no
  // second one, and a screen on its way out has no use for an answer.
  if (!loaded_ && !loading_ && !leaving_) load();
}

void SettingController::fill(Json record) {
  // A field the record lacks, or holds in a form no control can show, takes the built-in value:
  // the controls then show what leaving will save.
  const Json defaults = defaultRecord();
  std::string replaced;
  // Replaces one unusable field and notes its name for the single warning below. Fields outside
  // the seven are not touched: they stay in the record and are saved back with it.
  const auto keep = [&](const char* name, bool readable) {
    if (readable) return;
    record[name] = defaults[name];
    replaced += replaced.empty() ? name : std::string(", ") + name;
  };
  keep("powerUnit", isUnit(field(record, "powerUnit")));
  keep("sysMode", isMode(field(record, "sysMode")));
  keep("startIn", isMillimetres(field(record, "startIn")));
  keep("startOut", isMillimetres(field(record, "startOut")));
  keep("startPositionFlag", field(record, "startPositionFlag").is_boolean());
  keep("inertiaCompensationFlag", field(record, "inertiaCompensationFlag").is_boolean());
  keep("inertiaCompensationLevel", isLevel(field(record, "inertiaCompensationLevel")));
  if (!replaced.empty()) log::warn("settings: record without usable " + replaced + "; built-in values shown");
  // A level such as 2.0 becomes the integer 2, the same form as the items in view() and the values
  // of the setter.
  record["inertiaCompensationLevel"] = static_cast<std::int64_t>(*readNumber(record["inertiaCompensationLevel"]));

  record_ = std::move(record);
  const double in = roundTo(*readNumber(record_["startIn"]) / millimetresPerPosition, 3);
  const double out = roundTo(*readNumber(record_["startOut"]) / millimetresPerPosition, 3);
  // Each point is clamped to its own range only: a stored 5000 mm is position 125 and becomes 100.
  // The two may still be too close or crossed here, and the record keeps the loaded numbers until
  // takeStartPoints() overwrites them.
  startInTemp_ = std::clamp(in, 0.0, startInMax);
  startOutTemp_ = std::clamp(out, startOutMin, positionMax);
  loaded_ = true;
  // Filling moves both sliders; the later of the two rest handlers, the ECC side, is the one
  // that runs, so the loaded points reach the machine with the gap applied.
  scheduleRest(Side::out);
  touch();
}

// This setter and the four after it change only the record in memory. Nothing is sent at once, but
// a slider that comes to rest later sends all seven settings, so these edits travel with it even
// before the screen is left.
void SettingController::setPowerUnit(const std::string& unit) {
  if (!editable()) return;
  if (!isUnit(unit)) {
    log::warn("settings: unknown unit asked for; ignored");
    return;
  }
  record_["powerUnit"] = unit;
  touch();
}

void SettingController::setSysMode(const std::string& mode) {
  if (!editable()) return;
  if (!isMode(mode)) {
    log::warn("settings: unknown start-point mode asked for; ignored");
    return;
  }
  record_["sysMode"] = mode;
  touch();
}

void SettingController::setStartPositionFlag(bool on) {
  if (!editable()) return;
  record_["startPositionFlag"] = on;
  touch();
}

void SettingController::setInertiaCompensationFlag(bool on) {
  if (!editable()) return;
  record_["inertiaCompensationFlag"] = on;
  touch();
}

void SettingController::setInertiaCompensationLevel(std::int64_t level) {
  if (!editable()) return;
  if (level < 1 || level > 3) {
    log::warn("settings: unknown compensation level asked for; ignored");
    return;
  }
  record_["inertiaCompensationLevel"] = level;
  touch();
}

// Non-finite input is refused first because clamping does not remove a NaN. The position is
// compared after snapping, so a drag within one step neither schedules the rest handler again nor
// changes the view. The gap is left alone during the drag: the sliders may cross until one rests.
void SettingController::moveStartIn(double position) {
  if (!editable() || !std::isfinite(position)) return;
  position = std::clamp(onGrid(position), 0.0, startInMax);
  if (position == startInTemp_) return;
  startInTemp_ = position;
  scheduleRest(Side::in);
  touch();
}

void SettingController::moveStartOut(double position) {
  if (!editable() || !std::isfinite(position)) return;
  position = std::clamp(onGrid(position), startOutMin, positionMax);
  if (position == startOutTemp_) return;
  startOutTemp_ = position;
  scheduleRest(Side::out);
  touch();
}

void SettingController::scheduleRest(Side side) {
  // One value is enough for both sliders because a later move replaces the waiting handler. If the
  // CON side moves and the ECC side follows within 500 ms, only the ECC side's rule runs, yet both
  // points are still taken into the record.
  restPending_ = side;
  services_.settle.schedule(scope_.guard([this, side] {
                              // Cleared before the handler works, so that navigateBack()
                              // afterwards does not apply the gap a second time.
                              restPending_.reset();
                              if (side == Side::in) {
                                sliderEndStartIn();
                              } else {
                                sliderEndStartOut();
                              }
                            }),
                            // The two sliders' handlers replace each other; anything else
                            // taking the slot lets the start points go to the machine first.
                            restMs, SettleTimer::WhenReplaced::flush, "startPoints");
}

// The side that came to rest keeps its place and the other gives way. With in at 30 and out at
// 30.1 the gap is 0.1: for Side::in, out becomes 30.25; for Side::out, in becomes 29.85. The
// result cannot leave the track, because in is at most 99.75 and out at least 0.25.
void SettingController::applyGap(Side side) {
  if (decimalSubtract(startOutTemp_, startInTemp_) >= minimumGap) return;
  if (side == Side::in) {
    startOutTemp_ = decimalAdd(startInTemp_, minimumGap);
  } else {
    startInTemp_ = decimalSubtract(startOutTemp_, minimumGap);
  }
}

// Both points are written whichever slider moved, since applyGap() may have shifted the other one.
// Call it after applyGap(), or the record takes points that are too close.
void SettingController::takeStartPoints() {
  record_["startIn"] = millimetres(startInTemp_);
  record_["startOut"] = millimetres(startOutTemp_);
}

void SettingController::sliderEndStartIn() {
  applyGap(Side::in);
  takeStartPoints();
  touch();
  // The delayed send reads the record when it runs, so it carries edits made in between. When the
  // guard refuses, the points are already in the record and go out with the next rest or on
  // leaving.
  if (!services_.tapGuard.guard(scope_.guard([this] { sendDataToSocket(); }), sendDelayMs, false)) {
    log::debug("settings: start points not sent at rest (another action holds the tap guard)");
  }
}

// Also runs after every fill(), so a loaded record with crossed points is settled in favour of the
// ECC side.
void SettingController::sliderEndStartOut() {
  applyGap(Side::out);
  takeStartPoints();
  touch();
  if (!services_.tapGuard.guard(scope_.guard([this] { sendDataToSocket(); }), sendDelayMs, false)) {
    log::debug("settings: start points not sent at rest (another action holds the tap guard)");
  }
}

// Needs a filled record: the typed reads and the dereferenced numbers have no fallback and depend
// on the checks in fill() and in the setters. navigateBack() therefore returns before this call
// when nothing was loaded.
void SettingController::sendDataToSocket() {
  // Only the seven settings go to the machine, whatever else the record carries.
  SettingsRecord setting;
  setting.powerUnit = record_["powerUnit"].get<std::string>();
  setting.sysMode = record_["sysMode"].get<std::string>();
  setting.startIn = *readNumber(record_["startIn"]);
  setting.startOut = *readNumber(record_["startOut"]);
  setting.startPositionFlag = record_["startPositionFlag"].get<bool>();
  setting.inertiaCompensationFlag = record_["inertiaCompensationFlag"].get<bool>();
  setting.inertiaCompensationLevel = *readNumber(record_["inertiaCompensationLevel"]);
  parts_.link.nsend(machine::modifySetting(setting));
}

void SettingController::originCorrection() {
  // view() leaves the button out for other members, but the action is registered for everyone, so
  // the condition has to be tested here as well.
  if (!debugUser_) {
    log::warn("settings: origin correction asked for by a member who is not the debug user; ignored");
    return;
  }
  services_.tapGuard.guard(scope_.guard([this] { parts_.link.nsend(machine::tool()); }), toolTapMs);
}

void SettingController::navigateBack() {
  if (leaving_) return;
  // Set before anything else: a second tap on the arrow then saves nothing twice, and editable()
  // refuses changes while the record is being handed over.
  leaving_ = true;
  // The screen goes after this action has returned, not inside it.
  scope_.post([&navigator = services_.navigator] { navigator.navigateBack(); });
  if (!loaded_) {
    // Without a loaded record the controls held nothing: an empty record must not overwrite
    // the settings in the cloud, on this computer or on the machine.
    log::info("settings: left without a loaded record; nothing saved or sent");
    return;
  }
  // A slider let go just before the back arrow has not come to rest yet; its position is the
  // member's last word and is saved with the gap applied.
  if (restPending_) {
    applyGap(*restPending_);
    takeStartPoints();
    restPending_.reset();
  }
  services_.global.powerUnit = record_["powerUnit"].get<std::string>();
  if (touristLoginFlag_) {
    // A visitor's record is kept in local state only, and the toast appears when that store
    // reports failure.
    if (!services_.state.setTouristSettingInfo(record_)) services_.toast.show(text("setting.notSaved"));
  } else {
    // Put into the record before both uses below, so the cloud request and the local copy carry
    // the same member id. The local copy is written without waiting for the cloud's answer.
    record_["userId"] = userId_;
    // The answer comes after the screen has gone; the toast is the console's, not the screen's.
    parts_.api.setting.save(record_, [show = services_.toast.later()](const CloudResult& result) {
      if (result.success()) show(std::string(savedText), "success");
    });
    services_.state.setSettingInfo(record_);
  }
  // Sent directly, not through the tap guard as at slider rest: the guard could refuse it, and a
  // delayed callback bound to scope_ would be dropped once the screen is gone.
  sendDataToSocket();
  touch();
}

// Does not ask editable(), since these preferences are separate from the machine's record. A step
// that would pass a limit is ignored, not shortened to reach it.
void SettingController::stepRestSeconds(int direction) {
  if (direction != 1 && direction != -1) return;
  const int seconds = preferences_.restSeconds + direction * MemberPreferences::restStepSeconds;
  if (seconds < MemberPreferences::restMinSeconds || seconds > MemberPreferences::restMaxSeconds) return;
  preferences_.restSeconds = seconds;
  // The new value stays in effect on this screen even when writing fails; only the toast tells the
  // member that it was not kept.
  if (!preferences_.write(services_.state, userId_)) services_.toast.show(text("setting.notSaved"));
  touch();
}

void SettingController::setSpokenCues(bool on) {
  // Choosing the value already set ends here, which spares a write and a new view.
  if (preferences_.spokenCues == on) return;
  preferences_.spokenCues = on;
  if (!preferences_.write(services_.state, userId_)) services_.toast.show(text("setting.notSaved"));
  touch();
}

void SettingController::touch() {
  // viewRevision() hands out this number, so a change to anything view() shows must pass through
  // here to be noticed by a caller that compares revisions.
  ++revision_;
  if (services_.changed) services_.changed();
}

std::string SettingController::text(const std::string& key) const { return services_.texts.t(key); }

Json SettingController::view() const {
  // Null stands for an empty control. Reading by name needs no check for a missing field once
  // loaded_ is set, because fill() has supplied all seven.
  const auto value = [this](const char* name) -> Json { return loaded_ ? record_[name] : Json(nullptr); };
  Json units = Json::array();
  for (const char* unit : unitChoices) units.push_back({{"value", unit}, {"label", unit}});
  Json modes = Json::array();
  for (const char* mode : modeChoices) {
    modes.push_back({{"value", mode}, {"label", text(std::string("setting.sysModeList.") + mode)}});
  }
  Json levels = Json::array();
  for (int level = 1; level <= 3; ++level) {
    levels.push_back({{"value", level}, {"label", text("setting.inertiaCompensationLevelList." + std::to_string(level))}});
  }
  // Both flags are false without a record. The start-point texts below are computed from the
  // slider positions, not from the record, so the millimetres follow a drag before the slider has
  // come to rest.
  const bool autoMode = loaded_ && record_["sysMode"] == "auto";
  const bool compensation = loaded_ && record_["inertiaCompensationFlag"] == true;
  return Json{
      {"title", text("lang.sysSettingName")},
      {"tool", debugUser_ ? Json("原点校正") : Json(nullptr)},
      {"loaded", loaded_},
      // Empty controls would otherwise read as every choice switched off.
      {"notLoaded", !loaded_ && !loading_ ? text("setting.loadFailed") : std::string()},
      {"powerUnit", {{"label", text("setting.powerUnit")}, {"value", value("powerUnit")}, {"items", units}}},
      {"sysMode", {{"label", text("setting.sysMode")}, {"value", value("sysMode")}, {"items", modes}}},
      {"realPos", {{"label", text("setting.realPos") + "(mm):"}, {"value", numberText(shownRealPos_)}}},
      {"startIn",
       {{"label", text("setting.startIn") + "(mm):"},
        {"value", loaded_ ? Json(millimetres(startInTemp_)) : Json(nullptr)},
        {"position", loaded_ ? Json(startInTemp_) : Json(nullptr)},
        {"min", 0},
        {"max", startInMax},
        {"step", positionStep}}},
      {"startOut",
       {{"label", text("setting.startOut") + "(mm):"},
        {"auto", autoMode},
        {"autoText", text("setting.systemAutomaticControl")},
        {"value", loaded_ ? Json(millimetres(startOutTemp_)) : Json(nullptr)},
        {"position", loaded_ ? Json(startOutTemp_) : Json(nullptr)},
        {"min", startOutMin},
        {"max", positionMax},
        {"step", positionStep}}},
      {"startPositionFlag", {{"label", text("setting.startPositionFlag")}, {"value", value("startPositionFlag")}}},
      {"inertiaCompensationFlag",
       {{"label", text("setting.inertiaCompensationFlag")}, {"value", value("inertiaCompensationFlag")}}},
      {"inertiaCompensationLevel",
       {{"label", text("setting.inertiaCompensationLevel")},
        {"shown", compensation},
        {"value", value("inertiaCompensationLevel")},
        {"items", levels}}},
      {"restSeconds",
       {{"label", text("setting.restSeconds")},
        {"value", preferences_.restSeconds},
        {"text", std::to_string(preferences_.restSeconds) + " s"},
        {"canLower", preferences_.restSeconds > MemberPreferences::restMinSeconds},
        {"canRaise", preferences_.restSeconds < MemberPreferences::restMaxSeconds}}},
      {"spokenCues", {{"label", text("setting.spokenCues")}, {"value", preferences_.spokenCues}}},
      // Read-only. No cloud row: the console keeps no state of the service's reachability (the
      // global `online` never changes), and a row that always said "Online" would claim what
      // nobody checked.
      {"station",
       {{"title", text("setting.station")},
        {"version", {{"label", text("setting.version")}, {"value", std::string(parts_.version)}}},
        {"machine",
         {{"label", text("setting.machineLink")},
          {"connected", shownSocketOpen_},
          {"value", text(shownSocketOpen_ ? "setting.connected" : "setting.notConnected")},
          {"address", shownMachineAddress(parts_.link.getSocketUrl())}}}}},
  };
}

}  // namespace velmork
