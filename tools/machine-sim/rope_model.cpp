/*
 * Generates the live samples and per-repetition records of a simulated set by advancing a small
 * state machine in time. After beginSet and pull, repeated calls to step start repetitions while
 * any are wanted and lead each through the concentric and eccentric phases back to rest.
 * beginRepetition fixes stroke, peak speeds and durations up front; step then only evaluates
 * curves at the elapsed time and adds up sums, peaks and energy. Random numbers are drawn in
 * beginRepetition alone.
 */
#include "rope_model.hpp"

#include <algorithm>
#include <cmath>

namespace velmork::sim {
namespace {

constexpr double gravity = 9.80665;
constexpr double joulesPerCalorie = 4.184;
constexpr double pi = 3.14159265358979323846;

// Rounds halves away from zero: -98.0665 with one decimal gives -98.1.
double rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace

RopeModel::RopeModel(std::uint32_t seed) : random_(seed) {}

// Both points are in millimetres. The reported position follows startIn at once, but a running
// repetition keeps the stroke it began with.
void RopeModel::setStartPoints(double startIn, double startOut) {
  startIn_ = startIn;
  startOut_ = startOut;
}

// Also clears repetitions still wanted, so pull has to come after this call. Parameters, fatigue,
// drift and the random sequence carry over from the previous set.
void RopeModel::beginSet() {
  countPlan_ = 0;
  energy_ = 0;
  peakPower_ = peakPull_ = peakPos_ = peakSpeed_ = peakRfd_ = peakCoast_ = 0;
  phase_ = Phase::rest;
  restLeft_ = 0;
  pending_ = 0;
  continuous_ = false;
}

void RopeModel::pull(int count) {
  if (count <= 0) continuous_ = true;
  else pending_ += count;
}

// A repetition cut off here yields no finished record and adds no drift, though countPlan_ still
// includes it.
void RopeModel::pause() {
  pending_ = 0;
  continuous_ = false;
  phase_ = Phase::rest;
  restLeft_ = 0;
}

void RopeModel::beginRepetition() {
  // The draws happen in the order stroke, concentric speed, eccentric speed; reordering them
  // changes every run for a given seed.
  std::uniform_real_distribution<double> jitter(0.92, 1.08);
  ++countPlan_;
  if (pending_ > 0) --pending_;
  // Start points of 300 and 1100 mm give 0.8 m. A span under 0.2 m, including a negative one, is
  // replaced by 0.8 m.
  const double span = (startOut_ - startIn_) / 1000.0;
  stroke_ = (span >= 0.2 ? span : 0.8) * jitter(random_);
  const double loadIn = parameters_.powerIn.value_or(10);
  const double loadOut = parameters_.powerOut.value_or(loadIn);
  // Heavier loads move slower; a speed setpoint caps the peak speed.
  peakIn_ = std::clamp(1.5 - loadIn / 120.0, 0.25, 1.5) * jitter(random_);
  // 30 kg gives 1.1 - 0.2 = 0.9 m/s before jitter. The lower bound keeps the peak above zero,
  // because the duration is divided by it.
  peakOut_ = std::clamp(1.1 - loadOut / 150.0, 0.2, 1.1) * jitter(random_);
  // At 10 percent the third repetition runs at 0.9 squared, 81 percent of its speed. This comes
  // before the setpoint cap, so a low cap can hide the tiring.
  if (fatigue_ > 0) peakIn_ *= std::pow(1 - fatigue_ / 100, static_cast<double>(countPlan_ - 1));
  if (parameters_.speedIn && *parameters_.speedIn > 0) peakIn_ = std::min(peakIn_, *parameters_.speedIn);
  // The magnitude is taken because a returning rope's speed may be given as negative.
  if (parameters_.speedOut && *parameters_.speedOut > 0) peakOut_ = std::min(peakOut_, std::fabs(*parameters_.speedOut));
  // A sine-shaped speed over the phase covers the stroke when the phase lasts pi*L/(2*peak).
  durationIn_ = pi * stroke_ / (2 * peakIn_);
  durationOut_ = pi * stroke_ / (2 * peakOut_);
  phase_ = Phase::concentric;
  phaseTime_ = 0;
  repTime_ = 0;
  // Starts from the resting load, so the first sample's rate of force does not show a jump from
  // zero.
  lastForce_ = force(0, 0, true);
  current_ = RepetitionRecord{};
  current_.countPlan = countPlan_;
  powerSumIn_ = powerSumOut_ = speedSumIn_ = speedSumOut_ = pullSumIn_ = pullSumOut_ = 0;
}

// Returns kilograms: the base load, plus elasticRatio per metre pulled, plus resistanceRatio times
// speed squared. 20 kg with an elastic ratio of 10 at 0.5 m gives 25 kg. Without powerOut the
// return uses the concentric load.
double RopeModel::force(double x, double v, bool concentric) const {
  const double loadIn = parameters_.powerIn.value_or(10);
  double load = concentric ? loadIn : parameters_.powerOut.value_or(loadIn);
  if (parameters_.elasticRatio) load += *parameters_.elasticRatio * x;
  if (parameters_.resistanceRatio) load += *parameters_.resistanceRatio * v * v;
  return std::max(load, 0.5);
}

RopeModel::Step RopeModel::step(double dt) {
  Step result;
  if (phase_ == Phase::rest) {
    restLeft_ -= dt;
    if (restLeft_ <= 0 && wantsToPull()) beginRepetition();
  } else {
    phaseTime_ += dt;
    repTime_ += dt;
  }

  double x = 0, v = 0, pull = 0, rfd = 0;
  int isIn = 0, isOut = 0;
  if (phase_ == Phase::concentric && phaseTime_ >= durationIn_) {
    phase_ = Phase::eccentric;
    // The overshoot moves into the return phase, so timing does not depend on dt: 1.26 s into a
    // 1.25 s pull becomes 0.01 s of return.
    phaseTime_ -= durationIn_;
    current_.durationIn = durationIn_;
  }
  // Not an else branch, since one large dt can pass the end of both phases.
  if (phase_ == Phase::eccentric && phaseTime_ >= durationOut_) {
    // The repetition is over: close its record.
    RepetitionRecord& r = current_;
    r.durationOut = durationOut_;
    r.travelIn = stroke_;
    r.travelOut = stroke_;
    r.avgPowerIn = r.durationIn > 0 ? powerSumIn_ / r.durationIn : 0;
    r.avgPowerOut = powerSumOut_ / durationOut_;
    r.avgSpeedIn = r.durationIn > 0 ? speedSumIn_ / r.durationIn : 0;
    r.avgSpeedOut = speedSumOut_ / durationOut_;
    r.avgPullIn = r.durationIn > 0 ? pullSumIn_ / r.durationIn : 0;
    r.avgPullOut = pullSumOut_ / durationOut_;
    result.finished = r;
    drift_ += 0.5;  // the rope creeps a little every repetition until an origin correction
    phase_ = Phase::rest;
    restLeft_ = 0.4;
  }

  if (phase_ == Phase::concentric) {
    isIn = 1;
    // The angle runs from 0 to pi, taking x from 0 to the full stroke while v, its derivative,
    // rises from zero to the peak and falls back.
    const double angle = pi * phaseTime_ / durationIn_;
    x = stroke_ / 2 * (1 - std::cos(angle));
    v = peakIn_ * std::sin(angle);
    // The member pulls hardest mid-stroke.
    pull = force(x, v, true) * (1 + 0.12 * std::sin(angle));
  } else if (phase_ == Phase::eccentric) {
    isOut = 2;
    const double angle = pi * phaseTime_ / durationOut_;
    x = stroke_ - stroke_ / 2 * (1 - std::cos(angle));
    v = -peakOut_ * std::sin(angle);
    pull = force(x, v, false) * (1 - 0.08 * std::sin(angle));
  }
  // Kilograms times gravity are newtons, and times m/s watts: 10 kg at 1 m/s is about 98 W. On the
  // return v is negative, and so is the power.
  const double power = pull * gravity * v;
  if (isIn || isOut) {
    rfd = dt > 0 ? (pull - lastForce_) * gravity / dt : 0;
    lastForce_ = pull;
    // Both phases add to the total, hence the magnitude; watts times seconds are joules, divided
    // into calories.
    energy_ += std::fabs(power) * dt / joulesPerCalorie;
    RepetitionRecord& r = current_;
    if (isIn) {
      r.durationIn = phaseTime_;
      r.maxPowerIn = std::max(r.maxPowerIn, power);
      r.maxSpeedIn = std::max(r.maxSpeedIn, v);
      r.maxRfdIn = std::max(r.maxRfdIn, rfd);
      r.maxPullIn = std::max(r.maxPullIn, pull);
      r.energyIn += power * dt / joulesPerCalorie;
      powerSumIn_ += power * dt;
      speedSumIn_ += v * dt;
      pullSumIn_ += pull * dt;
    } else {
      // Live samples are signed (the rope returns), but a repetition's eccentric peaks and
      // averages are reported as magnitudes, like the concentric ones beside them.
      r.maxPowerOut = std::max(r.maxPowerOut, -power);
      r.maxSpeedOut = std::max(r.maxSpeedOut, -v);
      r.maxRfdOut = std::max(r.maxRfdOut, std::fabs(rfd));
      r.maxPullOut = std::max(r.maxPullOut, pull);
      r.energyOut += -power * dt / joulesPerCalorie;
      powerSumOut_ += -power * dt;
      speedSumOut_ += -v * dt;
      pullSumOut_ += pull * dt;
    }
    peakPower_ = std::max(peakPower_, std::fabs(power));
    peakPull_ = std::max(peakPull_, pull);
    peakPos_ = std::max(peakPos_, x);
    peakSpeed_ = std::max(peakSpeed_, std::fabs(v));
    peakRfd_ = std::max(peakRfd_, rfd);
    peakCoast_ = std::max(peakCoast_, repTime_);
  }

  // Millimetres: 300 at the start, 0.5 of drift and 0.4 m of travel make 700.5, sent as 701.
  const double realPos = startIn_ + drift_ + x * 1000;
  Json rule = Json::object();
  rule["isIn"] = isIn;
  rule["isOut"] = isOut;
  rule["countPlan"] = countPlan_;
  rule["realPos"] = std::llround(realPos);
  rule["power"] = rounded(power, 1);
  rule["speed"] = rounded(v, 3);
  rule["pull"] = rounded(pull, 2);
  rule["pos"] = rounded(x, 3);
  rule["coast"] = rounded(isIn || isOut ? repTime_ : 0, 2);
  rule["energe"] = rounded(energy_, 2);
  rule["rfd"] = rounded(rfd, 0);
  rule["powerMax"] = rounded(peakPower_, 1);
  rule["pullMax"] = rounded(peakPull_, 2);
  rule["posMax"] = rounded(peakPos_, 3);
  rule["speedMax"] = rounded(peakSpeed_, 3);
  rule["rfdMax"] = rounded(peakRfd_, 0);
  // Equal to the running energy because that never falls within a set.
  rule["energeMax"] = rounded(energy_, 2);
  rule["countPlanMax"] = countPlan_;
  rule["coastMax"] = rounded(peakCoast_, 2);
  result.rule = std::move(rule);
  return result;
}

}  // namespace velmork::sim
