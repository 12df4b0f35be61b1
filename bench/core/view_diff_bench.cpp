// The cost of a publish that carries changes: comparing a typical screen view (the home screen as
// the debug member sees it: header with link panel and an open monitor of 60 entries, eight mode
// cards, a plan list) with the previous one, against writing the whole view as text, which is
// what every publish cost before views travelled as changes.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "core/view_diff.hpp"

namespace {

using namespace velmork;

Json typicalView(int frame) {
  const std::string stamp = "12:00:0" + std::to_string(frame % 10) + "." + std::to_string(100 + frame % 900);
  Json entries = Json::array();
  for (int i = 0; i < 60; ++i) {
    const std::string time = "11:59:" + std::to_string(10 + i % 50) + ".250";
    entries.push_back({{"type", i % 2 ? "sendSocket" : "receiveSocket"},
                       {"url", "startTrainingCheck"},
                       {"data", R"({"dataType":"startTrainingCheck","data":{"rule":"M01","weight":20}})"},
                       {"dateTime", time},
                       {"title", std::string(i % 2 ? "sendSocket" : "receiveSocket") + "__" + time + "__check"}});
  }
  Json cards = Json::array();
  for (int i = 0; i < 8; ++i) {
    cards.push_back({{"code", "M0" + std::to_string(i + 1)},
                     {"title", "Mode " + std::to_string(i + 1)},
                     {"image", "/static/image/mode" + std::to_string(i + 1) + ".png"},
                     {"place", {{"x", i * 12.5}, {"y", 40}, {"scale", 1.0 - i * 0.05}, {"z", 9 - i}}},
                     {"front", i == 0}});
  }
  Json plans = Json::array();
  for (int i = 0; i < 20; ++i) plans.push_back({{"planId", i}, {"planName", "Plan " + std::to_string(i)}, {"count", 12}});
  return {
      {"header",
       {{"title", "VelMork"},
        {"identity", {{"name", "Member 45"}, {"avatar", "http://127.0.0.1/a.png"}}},
        {"linkStatus",
         Json::array({Json::array({"状态:success" + stamp, "报警:--"}), Json::array({"轨迹:" + stamp, "柱图:--"}),
                      Json::array({"开始:--", "结束:--"}), Json::array({"心跳:" + stamp, "实时:" + stamp})})},
        {"monitor", {{"open", true}, {"entries", entries}}},
        {"alarm", {{"show", false}, {"items", Json::array()}}}}},
      {"cards", cards},
      {"plans", plans},
      {"starting", false},
  };
}

// One display frame of the debug member's home screen: the link panel's times moved.
void DiffOfAFrame(benchmark::State& state) {
  const Json before = typicalView(1);
  const Json after = typicalView(2);
  Json path = Json::array({"stack", 1, "view"});
  for (auto _ : state) {
    Json changes = Json::array();
    diffView(before, after, path, changes);
    benchmark::DoNotOptimize(changes);
    benchmark::DoNotOptimize(toText(changes));
  }
}
BENCHMARK(DiffOfAFrame)->Unit(benchmark::kMicrosecond);

void DiffOfAnUnchangedView(benchmark::State& state) {
  const Json before = typicalView(1);
  const Json after = typicalView(1);
  Json path = Json::array();
  for (auto _ : state) {
    Json changes = Json::array();
    diffView(before, after, path, changes);
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(DiffOfAnUnchangedView)->Unit(benchmark::kMicrosecond);

// The former cost of every publish, for comparison (the page then parsed and re-rendered it all).
void WholeViewAsText(benchmark::State& state) {
  const Json view = typicalView(2);
  for (auto _ : state) benchmark::DoNotOptimize(toText(view));
}
BENCHMARK(WholeViewAsText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
