#include "core/publish_pacer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/manual_loop.hpp"

namespace velmork {
namespace {

// The pacer alone, with a client that records the rounds it is asked for.
struct Paced {
  ManualLoop loop;
  std::vector<std::uint64_t> asked;
  bool holds = true;  // whether a round the client is asked for holds anything
  double rate = 0;
  int ends = 0;
  PublishPacer pacer{
      loop,
      [this](std::uint64_t round) {
        asked.push_back(round);
        return holds;
      },
      [this] { return rate; }, [this] { ++ends; }};
};

TEST(PublishPacer, RoundsWaitForTheGapAndForThePagesConfirmation) {
  Paced p;
  p.pacer.pageReady();  // a page is up: it gets round 1 at once, and owes its confirmation
  EXPECT_EQ(p.asked, (std::vector<std::uint64_t>{1}));
  p.pacer.request();
  p.loop.advance(PublishPacer::confirmWaitMs - 1);
  EXPECT_EQ(p.asked.size(), 1u) << "nothing goes while the page has not confirmed";
  EXPECT_FALSE(p.pacer.applied(2)) << "a round never sent is not confirmed";
  EXPECT_TRUE(p.pacer.applied(1));
  p.loop.runReady();
  EXPECT_EQ(p.asked, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(p.pacer.applied(1)) << "a late, older confirmation changes nothing";
  EXPECT_EQ(p.ends, 2);

  // A round that held nothing is no round: its number is asked for again next time.
  EXPECT_TRUE(p.pacer.applied(2));
  p.holds = false;
  p.pacer.request();
  p.loop.advance(PublishPacer::gapMs);
  p.holds = true;
  p.pacer.request();
  p.loop.advance(PublishPacer::gapMs);
  EXPECT_EQ(p.asked, (std::vector<std::uint64_t>{1, 2, 3, 3}));
  EXPECT_EQ(p.ends, 3);
}

TEST(PublishPacer, APageThatSaysNothingIsPublishedToAfterTheWaitAndAFastMachineSetsADisplaysPace) {
  Paced p;
  p.pacer.pageReady();
  p.pacer.request();
  p.loop.advance(PublishPacer::confirmWaitMs);
  EXPECT_EQ(p.asked, (std::vector<std::uint64_t>{1, 2}));

  EXPECT_TRUE(p.pacer.applied(2));
  p.rate = PublishPacer::displayPaceFromHz;
  p.loop.advance(PublishPacer::displayGapMs);  // the last round long gone
  p.pacer.request();
  p.loop.runReady();
  ASSERT_EQ(p.asked.size(), 3u);
  EXPECT_TRUE(p.pacer.applied(3));
  p.pacer.request();
  p.loop.advance(PublishPacer::displayGapMs - 1);
  EXPECT_EQ(p.asked.size(), 3u) << "at a display's pace a round keeps the longer gap";
  p.loop.advance(1);
  EXPECT_EQ(p.asked.size(), 4u);
}

}  // namespace
}  // namespace velmork
