// Reading fast machine frames a few at a time: the socket's low-water mark from rate and size.
#include "link/read_gathering.hpp"

#include <gtest/gtest.h>

namespace velmork {
namespace {

// Feeds `count` messages of `bytes`, one every `periodUs`, from `startMs` on. Returns when the
// last came (ms).
std::int64_t stream(ReadGathering& gathering, std::int64_t startMs, int count, std::int64_t periodUs,
                    std::size_t bytes = 500) {
  std::int64_t at = startMs;
  for (int i = 0; i < count; ++i) {
    at = startMs + i * periodUs / 1000;
    gathering.onMessage(at, bytes);
  }
  return at;
}

TEST(ReadGathering, TheMarkFollowsRateAndSize) {
  const std::size_t wire = 500 + ReadGathering::frameOverhead;
  struct Case {
    const char* what;
    std::int64_t periodUs;
    std::size_t bytes;
    std::size_t lowWater;
  };
  const Case cases[] = {
      {"200 a second: each is read as it comes", 5000, 500, 1},
      {"500 a second: still each", 2000, 500, 1},
      {"1000 a second: about 4 ms of them", 1000, 500, 4 * wire - wire / 2},
      {"2000 a second: about 4 ms of them", 500, 500, 8 * wire - wire / 2},
      {"large frames: never more than the cap", 250, 2000, 4096},
  };
  for (const auto& c : cases) {
    ReadGathering gathering;
    stream(gathering, 1000, 400, c.periodUs, c.bytes);
    EXPECT_EQ(gathering.lowWater(), c.lowWater) << c.what;
  }
}

TEST(ReadGathering, GatheringStopsOnlyWellBelowTheRateItStartedAt) {
  ReadGathering gathering;
  std::int64_t at = stream(gathering, 0, 200, 500);  // 2000 a second
  ASSERT_TRUE(gathering.gathering());
  at = stream(gathering, at + 1, 100, 1111);  // 900 a second: kept, with fewer frames per wake
  EXPECT_TRUE(gathering.gathering());
  EXPECT_LT(gathering.lowWater(), 4 * (500 + ReadGathering::frameOverhead));
  stream(gathering, at + 1, 100, 1429);  // 700 a second
  EXPECT_FALSE(gathering.gathering());
  EXPECT_EQ(gathering.lowWater(), 1u);
}

TEST(ReadGathering, TheGuardLetsGoOnlyWhenFramesStopComing) {
  ReadGathering gathering;
  const std::int64_t last = stream(gathering, 0, 200, 500);
  ASSERT_TRUE(gathering.gathering());
  EXPECT_EQ(gathering.guardDue(), last + gathering.settings().guardMs);
  // Early, or with a message since: nothing changes.
  EXPECT_EQ(gathering.onGuard(last + 3), std::nullopt);
  gathering.onMessage(last + 5, 500);
  EXPECT_EQ(gathering.onGuard(last + gathering.settings().guardMs), std::nullopt);
  EXPECT_TRUE(gathering.gathering());
  // Quiet for the guard's time: the socket hands over what it holds.
  EXPECT_EQ(gathering.onGuard(gathering.guardDue()), 1u);
  EXPECT_FALSE(gathering.gathering());
  // The rate is measured anew: a few messages after the pause do not gather again.
  stream(gathering, last + 100, 20, 500);
  EXPECT_FALSE(gathering.gathering());
  EXPECT_EQ(gathering.onGuard(last + 1000), std::nullopt) << "nothing to let go of";
}

}  // namespace
}  // namespace velmork
