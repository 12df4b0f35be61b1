/*
 * Checks how JSON from the cloud becomes typed records, and how much bad input each reader
 * tolerates. A part that cannot be read, such as one parameter, one rule or one list entry, is
 * dropped while the rest is kept; a whole record that cannot be read comes back as an empty
 * optional. Settings are also written back, and must return as they came apart from the field
 * changed.
 */
#include "cloud/cloud_records.hpp"

#include <gtest/gtest.h>

namespace velmork {
namespace {

TEST(CloudRecords, ReadsAModeWithItsParametersAndRules) {
  // The default of elasticRatio is a numeric string and must still be read as 1.5, while "x" makes
  // its parameter unreadable. The lt rule pairs a name with the number 3.
  const Json mode = Json::parse(R"({
    "uniqueCode":"M07","code":7,"name":"Elasticity Training",
    "factor":{"powerIn":{"defaultVal":20,"minVal":2,"maxVal":100,"step":0.1},
              "elasticRatio":{"defaultVal":"1.5","minVal":0.5,"maxVal":5,"step":0.1},
              "broken":{"defaultVal":"x"}},
    "relation":{"eq":[["speedIn","speedOut"]],"gt":[["powerOut","powerIn"]],"lt":[["powerIn",3]]}})");
  auto record = readModeRecord(mode);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code, 7);
  ASSERT_EQ(record->factor.size(), 2u);  // the unreadable parameter is left out
  EXPECT_DOUBLE_EQ(record->parameter("elasticRatio")->defaultVal, 1.5);
  EXPECT_DOUBLE_EQ(record->parameter("powerIn")->step, 0.1);
  EXPECT_EQ(record->parameter("powerOut"), nullptr);
  EXPECT_EQ(record->relation.eq.size(), 1u);
  ASSERT_EQ(record->relation.gt.size(), 1u);
  EXPECT_EQ(record->relation.gt[0].first, "powerOut");
  EXPECT_TRUE(record->relation.lt.empty());  // a pair with a non-name is dropped
  EXPECT_FALSE(readModeRecord(Json::parse(R"({"code":1})")));
}

TEST(CloudRecords, SettingsKeepUnknownFieldsAndTheirPlaces) {
  const Json received = Json::parse(
      R"({"id":9,"powerUnit":"kg","sysMode":"fixed","startIn":1000,"startOut":1005,"startPositionFlag":true,)"
      R"("inertiaCompensationFlag":false,"inertiaCompensationLevel":2,"userId":27,"deviceNo":"A-1"})");
  auto settings = readSettingsRecord(received);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->startOut, 1005);
  EXPECT_EQ(settings->userId, 27);
  settings->powerUnit = "lb";
  // The comparison is on text, so the order of the fields counts as well: powerUnit changes in its
  // old place, and deviceNo comes back although the test reads it through no field of the record.
  EXPECT_EQ(toText(settings->toJson()),
            R"({"id":9,"powerUnit":"lb","sysMode":"fixed","startIn":1000,"startOut":1005,"startPositionFlag":true,)"
            R"("inertiaCompensationFlag":false,"inertiaCompensationLevel":2,"userId":27,"deviceNo":"A-1"})");
  EXPECT_FALSE(readSettingsRecord(Json("text")));
}

TEST(CloudRecords, ReadsUsersGroupsPlansAndRows) {
  auto user = readUserRecord(Json::parse(R"({"userId":27,"nickname":"Lena","fileDynamic":{"Avatar":"http://a/b.svg"}})"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->avatar, "http://a/b.svg");
  // Without fileDynamic the avatar is an empty string, and the user is still accepted.
  EXPECT_EQ(readUserRecord(Json::parse(R"({"userId":31,"nickname":"Tom"})"))->avatar, "");

  struct ProgressCase {
    const char* json;
    int percent;
  };
  // Done over planned, in whole percent: 3 of 10 gives 30, and 12 of 10 would give 120 but is
  // capped at 100. A planned amount of 0, or one that is absent, gives 0 instead of a division by
  // zero.
  for (const auto& c : {ProgressCase{R"({"primaryKey":1,"planGroupId":"g","planSchedule":3,"planAmount":10})", 30},
                        ProgressCase{R"({"primaryKey":1,"planGroupId":"g","planSchedule":12,"planAmount":10})", 100},
                        ProgressCase{R"({"primaryKey":1,"planGroupId":"g","planSchedule":2,"planAmount":0})", 0},
                        ProgressCase{R"({"primaryKey":1,"planGroupId":"g","planSchedule":null})", 0}}) {
    SCOPED_TRACE(c.json);
    auto group = readPlanGroupRecord(Json::parse(c.json));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->progressPercent(), c.percent);
  }

  auto plans = readPlanList(Json::parse(
      R"([{"planId":301,"userId":27,"planType":"M03","totalCount":10,"currentCount":null,"recordFlag":false,)"
      R"("powerIn":20,"powerOut":null},{"planType":"M01"}])"));
  ASSERT_EQ(plans.size(), 1u);  // the entry without a planId is dropped
  // A null leaves the optional empty, so it can be told apart from a real 0.
  EXPECT_FALSE(plans[0].currentCount);
  EXPECT_EQ(plans[0].powerIn, 20);
  EXPECT_FALSE(plans[0].powerOut);

  // Values in statistics rows are kept as text, so "-nan" from the machine survives unchanged and
  // does not cost the row.
  auto rows = readStatisticsRows(Json::parse(R"([{"type":"power","avgVal":"-nan","maxVal":null,"finishVal":"yes"}])"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].avgVal, "-nan");
}

}  // namespace
}  // namespace velmork
