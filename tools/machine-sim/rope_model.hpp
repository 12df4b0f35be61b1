#pragma once
// The simulated member and rope: repetitions with a concentric (pulling out) and an eccentric
// (returning) phase, shaped by the mode's parameters. Deterministic for a given seed.
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "core/json.hpp"

namespace velmork::sim {

struct RopeParameters {
  std::optional<double> powerIn, powerOut, speedIn, speedOut, elasticRatio, resistanceRatio;
};

// What one finished repetition measured, per phase.
struct RepetitionRecord {
  std::int64_t countPlan = 0;
  double maxPowerIn = 0, maxPowerOut = 0, avgPowerIn = 0, avgPowerOut = 0;
  double maxSpeedIn = 0, maxSpeedOut = 0, avgSpeedIn = 0, avgSpeedOut = 0;
  double maxRfdIn = 0, maxRfdOut = 0;
  double maxPullIn = 0, maxPullOut = 0, avgPullIn = 0, avgPullOut = 0;
  double travelIn = 0, travelOut = 0;   // m
  double energyIn = 0, energyOut = 0;   // cal
  double durationIn = 0, durationOut = 0;  // s
};

class RopeModel {
 public:
  explicit RopeModel(std::uint32_t seed);

  void setParameters(const RopeParameters& parameters) { parameters_ = parameters; }
  void setStartPoints(double startIn, double startOut);
  // A new set: repetition count, peaks and energy start again.
  void beginSet();
  // The member pulls `count` more repetitions; 0 means without end until `pause`.
  void pull(int count);
  // The member lets go: the rope returns to rest at once.
  void pause();
  // The member tires: each repetition of a set pulls `percent` slower than the one before it
  // (0 to 50; 0, the default, never tires).
  void setFatigue(double percent) { fatigue_ = percent; }
  double fatigue() const { return fatigue_; }
  // Origin correction: the drift of the rope position is gone.
  void correctOrigin() { drift_ = 0; }

  struct Step {
    Json rule;  // the live sample
    std::optional<RepetitionRecord> finished;
  };
  // Moves the model on by `dt` seconds.
  Step step(double dt);

  bool moving() const { return phase_ == Phase::concentric || phase_ == Phase::eccentric; }
  std::int64_t countPlan() const { return countPlan_; }
  bool wantsToPull() const { return continuous_ || pending_ > 0; }
  double restPosition() const { return startIn_ + drift_; }

 private:
  enum class Phase { rest, concentric, eccentric };
  void beginRepetition();
  double force(double x, double v, bool concentric) const;

  std::mt19937 random_;
  RopeParameters parameters_;
  double startIn_ = 300, startOut_ = 1100;
  double drift_ = 0;

  Phase phase_ = Phase::rest;
  double phaseTime_ = 0, repTime_ = 0, restLeft_ = 0;
  double stroke_ = 0.8, durationIn_ = 1, durationOut_ = 1.4, peakIn_ = 1, peakOut_ = 0.8;
  double lastForce_ = 0;
  double fatigue_ = 0;
  int pending_ = 0;
  bool continuous_ = false;

  std::int64_t countPlan_ = 0;
  double energy_ = 0;
  double peakPower_ = 0, peakPull_ = 0, peakPos_ = 0, peakSpeed_ = 0, peakRfd_ = 0, peakCoast_ = 0;
  RepetitionRecord current_;
  double powerSumIn_ = 0, powerSumOut_ = 0, speedSumIn_ = 0, speedSumOut_ = 0, pullSumIn_ = 0, pullSumOut_ = 0;
};

}  // namespace velmork::sim
