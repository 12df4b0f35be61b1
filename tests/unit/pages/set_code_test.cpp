/*
 * Checks the text that carries a training set to a phone and the QR symbol made from it.
 * setCodeText writes the set as comma-separated lines, makeSetCode settles how many repetitions
 * fit and encodes them, and phoneCodeView words the note beside the code.
 */
#include <gtest/gtest.h>

#include "core/local_state.hpp"
#include "core/text_catalogue.hpp"
#include "pages/training/set_code.hpp"

namespace velmork {
namespace {

// The null and the quoted 0.48 stand among plain numbers so that the text has to handle each kind:
// null becomes an empty field, and the string is written without quotes.
Json repetition(int countPlan) {
  return Json{{"countPlan", countPlan},     {"maxPowerIn", 100.5 + countPlan}, {"maxPowerOut", 80},
              {"avgPowerIn", 61.75},        {"avgPowerOut", nullptr},          {"maxSpeedIn", 0.52},
              {"maxSpeedOut", "0.48"},      {"avgSpeedIn", 0.31},              {"avgSpeedOut", 0.3},
              {"maxRfdIn", 23.63},          {"maxRfdOut", 20.22}};
}

SetForPhone set(int repetitions) {
  SetForPhone s{"M03", "2027-01-02 08:15:00", {}, Json::array(), std::nullopt};
  for (int i = 1; i <= repetitions; ++i) s.repetitions.push_back(repetition(i));
  // The count row lacks several fields. They still have to appear as empty places between commas,
  // or the later values would slip under the wrong column names.
  s.table = Json::array({Json{{"type", "power"}, {"targetVal", 6500}, {"inVal", 65.12}, {"outVal", "58.38"},
                              {"maxVal", 109.49}, {"avgVal", "-nan"}, {"allVal", 61.75}, {"finishVal", "no"}},
                         Json{{"type", "count"}, {"targetVal", 16}, {"allVal", 2}, {"finishVal", "a,b"}}});
  return s;
}

TEST(SetCode, TheTextCarriesTheSetInTheMachinesOwnNames) {
  SetForPhone two = set(2);
  // 21.6 is written rounded, as 22. The comma inside the count row's finishVal becomes a space,
  // since it would otherwise start a new field.
  two.velocityLossStop = 21.6;
  EXPECT_EQ(setCodeText(two),
            "velmork-set,1\n"
            "mode,M03\n"
            "date,2027-01-02 08:15:00\n"
            "stop,velocityLoss,22\n"
            "rep,countPlan,maxPowerIn,maxPowerOut,avgPowerIn,avgPowerOut,maxSpeedIn,maxSpeedOut,avgSpeedIn,"
            "avgSpeedOut,maxRfdIn,maxRfdOut\n"
            "rep,1,101.5,80,61.75,,0.52,0.48,0.31,0.3,23.63,20.22\n"
            "rep,2,102.5,80,61.75,,0.52,0.48,0.31,0.3,23.63,20.22\n"
            "row,type,targetVal,inVal,outVal,maxVal,avgVal,allVal,finishVal\n"
            "row,power,6500,65.12,58.38,109.49,-nan,61.75,no\n"
            "row,count,16,,,,,2,a b\n");
  const auto code = makeSetCode(two);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->text, setCodeText(two));
  EXPECT_EQ(code->repetitionsShown, 2u);
  // Error correction M: the same text at H needs a larger symbol.
  EXPECT_LT(code->symbol.size, encodeQr(code->text, QrCorrection::high)->size);
}

TEST(SetCode, ALongSetKeepsTheNewestRepetitionsThatFitAtVersion25) {
  const SetForPhone long_ = set(300);
  const auto code = makeSetCode(long_);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->repetitionsTotal, 300u);
  ASSERT_LT(code->repetitionsShown, 300u);
  ASSERT_GT(code->repetitionsShown, 10u);
  // Index of the oldest repetition kept, counted from 0, so its countPlan is first + 1. With 40
  // shown, first would be 260: rep 261 is in the text and rep 260 is not.
  const std::size_t first = 300 - code->repetitionsShown;
  EXPECT_EQ(code->text, setCodeText(long_, first));
  EXPECT_NE(code->text.find("cut," + std::to_string(code->repetitionsShown) + ",300\n"), std::string::npos);
  EXPECT_NE(code->text.find("\nrep," + std::to_string(first + 1) + ","), std::string::npos);
  EXPECT_NE(code->text.find("\nrep,300,"), std::string::npos);
  EXPECT_EQ(code->text.find("\nrep," + std::to_string(first) + ","), std::string::npos);
  // A QR symbol of version v has 17 + 4v modules a side, which is 117 for version 25.
  EXPECT_LE(code->symbol.size, 17 + 4 * SetCode::maxVersion);
  // Not one repetition more would have fitted.
  EXPECT_FALSE(encodeQr(setCodeText(long_, first - 1), QrCorrection::medium, SetCode::maxVersion));

  MemoryKeyValueStore store;
  LocalState state(store, std::nullopt);
  TextCatalogue texts(state);
  texts.setLocale("en");
  EXPECT_EQ(phoneCodeView(*code, texts)["note"],
            "Only the newest " + std::to_string(code->repetitionsShown) + " of 300 repetitions fit in the code");
  EXPECT_EQ(phoneCodeView(*makeSetCode(set(2)), texts)["note"], "");
}

}  // namespace
}  // namespace velmork
