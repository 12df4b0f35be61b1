#include "core/chart_channel.hpp"

#include <exception>

#include "core/log.hpp"

namespace velmork {

ChartChannel::ChartChannel(const Navigator& navigator, std::function<void(std::uint64_t)> liveChanged)
    : navigator_(navigator), liveChanged_(std::move(liveChanged)) {}

bool ChartChannel::inStack(std::uint64_t screenId) const {
  for (const ScreenInstance& screen : navigator_.stack()) {
    if (screen.id == screenId) return true;
  }
  return false;
}

void ChartChannel::chart(std::uint64_t screenId, std::string_view name, Json ops) {
  if (ops.is_object()) ops = Json::array({std::move(ops)});
  if (!ops.is_array()) {
    log::warn("chart operations dropped: " + std::string(name) + " was given no list of operations");
    return;
  }
  // A late reply for a screen that has gone (or a controller still being built) has nowhere to draw.
  if (!inStack(screenId) || ops.empty()) return;
  if (!pending_.empty() && pending_.back().screen == screenId && pending_.back().chart == name) {
    // Runs of operations for one chart travel as one message.
    Json& queued = pending_.back().ops;
    for (Json& op : ops) queued.push_back(std::move(op));
  } else {
    pending_.push_back({screenId, std::string(name), std::move(ops)});
  }
  // The screen's live members may have moved with its charts (a curve's state, its ranges).
  if (!flushing_ && liveChanged_) liveChanged_(screenId);
}

bool ChartChannel::flush(std::uint64_t round) {
  flushing_ = true;
  // A screen the page meets for the first time (new, or the page reconnected), or whose charts
  // the page asked for, gets its charts whole; whatever was queued for it before is part of that.
  std::set<std::uint64_t> shown;
  for (const ScreenInstance& screen : navigator_.stack()) {
    shown.insert(screen.id);
    if (pageScreens_.contains(screen.id) && !wanted_.contains(screen.id)) continue;
    std::erase_if(pending_, [&](const PendingChart& p) { return p.screen == screen.id; });
    if (!screen.controller) continue;
    try {
      screen.controller->resendCharts();
    } catch (const std::exception& e) {
      log::error("screen " + screen.route.path + " failed to resend its charts: " + e.what());
    }
  }
  pageScreens_ = std::move(shown);
  wanted_.clear();
  auto pending = std::move(pending_);
  pending_.clear();
  flushing_ = false;
  bool sent = false;
  for (PendingChart& p : pending) {
    // Checked again: resending may not close a screen, but a sink must never see one the page lacks.
    if (!pageScreens_.contains(p.screen) || !sink_) continue;
    Json message = Json::object();
    message["screen"] = p.screen;
    message["chart"] = std::move(p.chart);
    message["ops"] = std::move(p.ops);
    message["round"] = round;
    sink_(std::move(message));
    sent = true;
  }
  return sent;
}

bool ChartChannel::want(std::uint64_t screenId) {
  if (!inStack(screenId)) return false;
  wanted_.insert(screenId);
  return true;
}

}  // namespace velmork
