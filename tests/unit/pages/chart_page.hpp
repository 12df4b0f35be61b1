#pragma once
// A page-side chart as the training charts' operations build it: what the page's chart would be
// given after applying every operation in order. Merging follows the chart library: objects merge
// key by key, lists of objects (series, dataZoom) merge by position, anything else is replaced.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace velmork::testing {

class ChartPage {
 public:
  void apply(const Json& ops) {
    ++messages;
    for (const Json& op : ops) {
      const std::string kind = op.at("op");
      if (kind == "reset") {
        // The training charts' page components start from an empty base option.
        option = Json::object();
        ++rebuilds;
      } else if (kind == "option") {
        merge(option, op.at("option"));
      } else if (kind == "append") {
        for (const Json& point : op.at("points")) series(op.at("series")).push_back(point);
        lastAppended += op.at("points").size();
      } else if (kind == "replace") {
        // Like the page: a series that is not there takes nothing.
        if (op.at("series").get<std::size_t>() < seriesCount()) series(op.at("series")) = op.at("data");
        else unknown.push_back("replace of a missing series");
      } else if (kind == "bars") {
        for (const Json& value : op.at("values")) series(op.at("series")).push_back(value);
      } else {
        unknown.push_back(kind);
      }
    }
  }
  Json& series(std::size_t index) { return option["series"][index]["data"]; }
  std::size_t seriesCount() const { return option.contains("series") ? option["series"].size() : 0; }

  Json option = Json::object();
  int messages = 0;
  int rebuilds = 0;
  std::size_t lastAppended = 0;
  std::vector<std::string> unknown;

 private:
  static void merge(Json& into, const Json& from) {
    if (from.is_object() && into.is_object()) {
      for (auto it = from.begin(); it != from.end(); ++it) merge(into[it.key()], it.value());
    } else if (from.is_array() && into.is_array() && !from.empty() && from[0].is_object()) {
      for (std::size_t i = 0; i < from.size(); ++i) {
        if (i < into.size()) {
          merge(into[i], from[i]);
        } else {
          into.push_back(from[i]);
        }
      }
    } else {
      into = from;
    }
  }
};

// Points of a curve pair as the chart holds them.
inline Json pointsOf(const std::vector<std::array<double, 2>>& points) {
  Json list = Json::array();
  for (const auto& [x, y] : points) list.push_back(Json::array({x, y}));
  return list;
}

}  // namespace velmork::testing
