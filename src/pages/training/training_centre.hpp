#pragma once
// What the training screen's controller asks of its live charts: the board (gauges and arcs),
// the trajectory view and the repetition chart. The controller decides when (counting,
// deletion, the every-third-sample rule, which view is shown); the charts decide what they
// draw.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/console_services.hpp"
#include "core/json.hpp"
#include "link/live_store.hpp"

namespace velmork {

class LiveBoard;
class RepetitionChart;
class TrajectoryView;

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

  // The page built a chart afresh: both charts whole again.
  virtual void resend() = 0;
  // The trajectory view's "Track Compare".
  virtual void scatterContrast() = 0;

  virtual Json view() const = 0;
  // The members of view() that live frames move (paths from view()'s top): the board, and the
  // comparison flag that the next live sample clears.
  virtual LiveMembers liveView() const = 0;
};

// The screen's live charts: the board, the trajectory view and the repetition chart, whose
// operations go out as the screen's own (`screenId` is read when they are sent: the navigator
// numbers a screen only once its controller is built).
class ChartModels final : public TrainingCentre {
 public:
  ChartModels(ConsoleServices& services, LiveStore& store, int targetCount, std::string firstIndicator,
              std::function<std::uint64_t()> screenId);
  ~ChartModels() override;

  void update(const Json& displayRecord) override;
  void arcbarTap(int arcIndex) override;
  void applyGoals(const Json& goalForm) override;
  void onMovingSample(std::int64_t repetition, bool shown) override;
  void showRepetition(int position) override;
  void changeModeX(const std::string& x) override;
  void changeModeY(const std::string& y) override;
  void onShown() override;
  void onRepetition() override;
  void rebuild() override;
  void changeModeColumn(const std::string& indicator) override;
  void resend() override;
  void scatterContrast() override;
  Json view() const override;
  LiveMembers liveView() const override;

 private:
  std::unique_ptr<LiveBoard> board_;
  std::unique_ptr<TrajectoryView> trajectory_;
  std::unique_ptr<RepetitionChart> repetitions_;
};

}  // namespace velmork
