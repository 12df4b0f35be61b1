#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/json.hpp"

namespace velmork {
namespace {

std::string wideObject(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

TEST(JsonObjects, KeepInsertionOrderAndFindEveryKeyOfAWideObject) {
  const auto parsed = parseJson(wideObject(2000));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 2000u);
  int expected = 0;
  for (auto it = parsed->begin(); it != parsed->end(); ++it, ++expected) {
    ASSERT_EQ(it.key(), "k" + std::to_string(expected));
  }
  for (int i = 0; i < 2000; i += 97) EXPECT_EQ(field(*parsed, "k" + std::to_string(i)), i);
  EXPECT_TRUE(field(*parsed, "k2000").is_null());
}

TEST(JsonObjects, EditsKeepTheIndexRight) {
  Json record = *parseJson(wideObject(40));
  record.erase("k3");
  record["k3"] = "back";  // erase then add moves the field to the end
  record["k5"] = 55;      // overwriting keeps its place
  EXPECT_EQ(record.size(), 40u);
  EXPECT_EQ(std::prev(record.end()).key(), "k3");
  EXPECT_EQ(record["k5"], 55);
  EXPECT_EQ(record["k39"], 39);
  EXPECT_TRUE(record.contains("k3"));
  Json copy = record;
  copy.erase("k39");
  EXPECT_FALSE(copy.contains("k39"));
  EXPECT_TRUE(record.contains("k39"));
  record.clear();
  record["x"] = 1;
  EXPECT_EQ(record.size(), 1u);
  EXPECT_EQ(toText(record), R"({"x":1})");
}

TEST(JsonObjects, DuplicateKeysKeepOneFieldInFirstPlace) {
  const auto parsed = parseJson(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(toText(*parsed), R"({"a":3,"b":2})");
}

// Quadratic insertion took minutes for such an object. Wall-clock limits fail on a loaded machine,
// so the test compares growth instead: ten times the keys may cost about ten times as long, never
// the hundredfold of a linear search per key (best of three runs each, to shed scheduling noise).
std::chrono::nanoseconds bestParseTime(const std::string& text) {
  auto best = std::chrono::nanoseconds::max();
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto parsed = parseJson(text);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(parsed.has_value());
    best = std::min(best, std::chrono::duration_cast<std::chrono::nanoseconds>(took));
  }
  return best;
}

TEST(JsonObjects, ParsingTimeGrowsLinearlyWithTheNumberOfKeys) {
  const auto small = bestParseTime(wideObject(10000));
  const auto large = bestParseTime(wideObject(100000));
  EXPECT_LT(large.count(), 30 * small.count()) << "10k keys: " << small.count() << " ns, 100k keys: " << large.count()
                                              << " ns";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(large).count(), 5000);
}

}  // namespace
}  // namespace velmork
