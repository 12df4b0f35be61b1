#pragma once
// The settings screen: the member's (or the visitor's) machine settings — unit of force,
// start-point mode, the two start points on sliders, automatic marking and inertia
// compensation. Start points go to the machine whenever a slider comes to rest; leaving saves
// the whole record and sends it to the machine. Below the settings, read-only, the station:
// the console's version, the machine link and its address, the cloud service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_api.hpp"
#include "components/member_preferences.hpp"
#include "core/async_scope.hpp"
#include "core/console_services.hpp"
#include "core/screen.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"

namespace velmork {

struct SettingParts {
  MachineLink& link;
  LiveStore& store;
  CloudApi& api;
  // The console's version, shown in the station block (the build's project version).
  std::string_view version;
};

// The machine address as the station block shows it: scheme, host, port and path, without the
// user part or query an installer may have put secrets in.
std::string shownMachineAddress(std::string_view url);

class SettingController final : public ScreenController {
 public:
  // Slider positions run over the 4000 mm track from 0 to 100; one step is one millimetre.
  static constexpr double positionStep = 0.025;
  static constexpr double millimetresPerPosition = 40;
  static constexpr double startInMax = 99.75;
  static constexpr double startOutMin = 0.25;
  static constexpr double positionMax = 100;
  // The ECC start point stays this far (10 mm) above the CON start point.
  static constexpr double minimumGap = 0.25;
  static constexpr std::int64_t restMs = 500;
  static constexpr std::int64_t sendDelayMs = 20;
  static constexpr std::int64_t toolTapMs = 1000;
  static constexpr std::string_view savedText = "保存成功";

  // The record a visitor starts from when none is stored (and what fills a field a record
  // lacks): the values the cloud service hands visitors at launch.
  static Json defaultRecord();

  SettingController(ConsoleServices& services, SettingParts parts);
  ~SettingController() override;

  Json view() const override;
  std::optional<std::uint64_t> viewRevision() const override { return revision_; }
  // Shown again (the window restored): a record that did not load is asked for once more; a
  // loaded one is kept with the member's edits.
  void onShow() override;

  // The member's controls. Each is ignored while no record is loaded.
  void setPowerUnit(const std::string& unit);
  void setSysMode(const std::string& mode);
  void setStartPositionFlag(bool on);
  void setInertiaCompensationFlag(bool on);
  void setInertiaCompensationLevel(std::int64_t level);
  // A slider moved (by the member): the position is kept and its rest handler scheduled.
  void moveStartIn(double position);
  void moveStartOut(double position);
  // The debug member's origin correction ("tool"), behind the tap guard.
  void originCorrection();
  // Back arrow: saves, sends and returns to the screen below.
  void navigateBack();

  // Rest handlers: the gap from the side that came to rest, then the start points into the
  // record and "modifySetting" after the short guarded delay.
  void sliderEndStartIn();
  void sliderEndStartOut();
  void sendDataToSocket();

  // The console's own preferences (not the machine's record): kept at once, for this member or
  // the visitors, and usable even when the machine's record did not load.
  void stepRestSeconds(int direction);
  void setSpokenCues(bool on);

  // state, for tests
  bool loaded() const { return loaded_; }
  const Json& record() const { return record_; }
  double startInTemp() const { return startInTemp_; }
  double startOutTemp() const { return startOutTemp_; }
  bool touristLoginFlag() const { return touristLoginFlag_; }
  const MemberPreferences& preferences() const { return preferences_; }

 private:
  enum class Side { in, out };

  void load();
  void fill(Json record);
  void scheduleRest(Side side);
  void applyGap(Side side);
  void takeStartPoints();
  void touch();
  // A record is loaded and the screen is not on its way out.
  bool editable() const { return loaded_ && !leaving_; }
  void registerActions();
  std::string text(const std::string& key) const;

  ConsoleServices& services_;
  SettingParts parts_;
  std::int64_t userId_;
  bool touristLoginFlag_;
  bool debugUser_;
  bool loaded_ = false;
  bool loading_ = false;
  bool leaving_ = false;
  Json record_ = Json::object();
  double startInTemp_ = 0;
  double startOutTemp_ = startOutMin;
  // The slider whose rest handler waits on the settle timer, if any.
  std::optional<Side> restPending_;
  double shownRealPos_ = 0;
  bool shownSocketOpen_ = false;
  std::uint64_t revision_ = 1;
  MemberPreferences preferences_ = MemberPreferences::read(services_.state, userId_);
  // Last: silences the load answer, the rest handlers, the delayed send and the store listener.
  AsyncScope scope_;
};

}  // namespace velmork
