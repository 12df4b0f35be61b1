#pragma once
// What the training screen's controller asks of its live charts: the board (gauges and arcs),
// the trajectory view and the repetition chart. The controller decides when (counting,
// deletion, the every-third-sample rule, which view is shown); the charts decide what they
// draw. `PlainCentre` stands in where no chart models are wired: it draws nothing.
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace velmork {

class TrainingCentre {
 public:
  virtual ~TrainingCentre() = default;

  // Board: a display record (the count already lowered by the deleted repetitions).
  virtual void update(const Json& displayRecord) = 0;
  virtual void arcbarTap(int arcIndex) = 0;
  virtual void applyGoals(const Json& goalForm) = 0;

  // Trajectory view: a moving sample was filed for `repetition`; `shown` tells whether the
  // trajectory view is the one on screen.
  virtual void onMovingSample(std::int64_t repetition, bool shown) = 0;
  virtual void showRepetition(int position) = 0;
  virtual void changeModeX(const std::string& x) = 0;
  virtual void changeModeY(const std::string& y) = 0;
  virtual void onShown() = 0;

  // Repetition chart: a summary was filed in the column store / a repetition was deleted.
  virtual void onRepetition() = 0;
  virtual void rebuild() = 0;
  virtual void changeModeColumn(const std::string& indicator) = 0;

  virtual Json view() const = 0;
};

class PlainCentre final : public TrainingCentre {
 public:
  void update(const Json&) override {}
  void arcbarTap(int) override {}
  void applyGoals(const Json&) override {}
  void onMovingSample(std::int64_t, bool) override {}
  void showRepetition(int) override {}
  void changeModeX(const std::string&) override {}
  void changeModeY(const std::string&) override {}
  void onShown() override {}
  void onRepetition() override {}
  void rebuild() override {}
  void changeModeColumn(const std::string&) override {}
  Json view() const override { return Json::object(); }
};

}  // namespace velmork
