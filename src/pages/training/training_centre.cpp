/*
 * Builds the three models of the training screen, the board, the curve and the repetition chart,
 * and passes each call on to the one it concerns. Both charts share one output that adds the
 * screen's id to their operations, and the board and curve share one notice for live movement.
 * Goals are split between the board's scales and the repetition chart's standard line.
 */
#include "pages/training/training_centre.hpp"

#include "pages/training/live_board.hpp"
#include "pages/training/repetition_chart.hpp"
#include "pages/training/trajectory_view.hpp"

namespace velmork {

ChartModels::ChartModels(ConsoleServices& services, LiveStore& store, int targetCount, std::string firstIndicator,
                         std::function<std::uint64_t()> screenId) {
  // The id is asked for at each send, not stored, and services is held by reference, so it must
  // outlive the models.
  ChartOut out = [&services, screenId](std::string_view chart, Json ops) {
    if (services.chart) services.chart(screenId(), chart, std::move(ops));
  };
  // The board and the curve move with the machine's frames: a live change of the screen.
  std::function<void()> moved = [&services, screenId] {
    if (services.liveChanged) services.liveChanged(screenId());
    else if (services.changed) services.changed();
  };
  board_ = std::make_unique<LiveBoard>(services, targetCount, moved);
  trajectory_ = std::make_unique<TrajectoryView>(services, store, out, moved);
  repetitions_ = std::make_unique<RepetitionChart>(services, store, out, std::move(firstIndicator));
}

// Defined where the three model types are complete, which deleting them through unique_ptr
// requires.
ChartModels::~ChartModels() = default;

void ChartModels::update(const Json& displayRecord) { board_->update(displayRecord); }
void ChartModels::arcbarTap(int arcIndex) { board_->arcbarTap(arcIndex); }

void ChartModels::applyGoals(const Json& goalForm) {
  board_->applyGoals(goalForm);
  const auto power = readNumber(field(goalForm, "power"));
  // A goal record without a readable power removes the standard line, whereas the board keeps its
  // old scale for a missing field.
  repetitions_->setPowerGoal(power ? std::optional<double>(*power) : std::nullopt);
}

void ChartModels::onMovingSample(std::int64_t repetition, bool shown) { trajectory_->onMovingSample(repetition, shown); }
void ChartModels::showRepetition(int position) { trajectory_->showRepetition(position); }
void ChartModels::changeModeX(const std::string& x) { trajectory_->changeModeX(x); }
void ChartModels::changeModeY(const std::string& y) { trajectory_->changeModeY(y); }
void ChartModels::onShown() { trajectory_->onShown(); }
void ChartModels::onRepetition() { repetitions_->onRepetition(); }
void ChartModels::rebuild() { repetitions_->rebuild(); }
void ChartModels::changeModeColumn(const std::string& indicator) { repetitions_->changeModeColumn(indicator); }
void ChartModels::scatterContrast() { trajectory_->scatterContrast(); }

// The board is left out because it sends no chart operations; its state travels in view and
// liveView.
void ChartModels::resend() {
  trajectory_->resend();
  repetitions_->resend();
}

Json ChartModels::view() const {
  return Json{{"board", board_->view()}, {"trajectory", trajectory_->view()}, {"repetition", repetitions_->view()}};
}

LiveMembers ChartModels::liveView() const {
  return LiveMembers{{{"board"}, board_->view()}, {{"trajectory", "comparing"}, trajectory_->comparing()}};
}

}  // namespace velmork
