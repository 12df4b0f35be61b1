/*
 * Exercises two training panels without drawing anything: a goal form that checks typed text and
 * hands back a record, and a detail view that turns table rows into display cells. The dialog
 * tests run through open, submit, view and close, because what is shown depends on the calls
 * before it. The detail tests pick a mode with show, feed rows in with setTableData and read the
 * resulting view as JSON. Labels and notices come from a catalogue set to English, so they can be
 * compared with literal text.
 */
#include <gtest/gtest.h>

#include "components/goal_dialog.hpp"
#include "components/history_detail.hpp"
#include "core/local_state.hpp"
#include "core/text_catalogue.hpp"

namespace velmork {
namespace {

// Members are built in declaration order: the store has to come before the state made from it, and
// the state before the catalogue. The constructor body runs once all three exist, so the locale
// can be set there.
struct Texts {
  Texts() { texts.setLocale("en"); }
  MemoryKeyValueStore store;
  LocalState state{store, std::nullopt};
  TextCatalogue texts{state};
};

// Starts from a complete form and overwrites just the given fields, so a refusal can be traced to
// the change a test makes. A misspelt name would be added as an extra field instead of failing,
// since operator[] inserts.
Json form(Json changes) {
  Json typed{{"count", "16"}, {"energe", "1650"}, {"power", "6500"}, {"pull", "240"},
             {"speed", "10"}, {"coast", "10"},    {"pos", "50"},     {"rfd", "10500"}};
  for (auto& [name, value] : changes.items()) typed[name] = value;
  return typed;
}

TEST(GoalDialog, EachFieldGetsTheMessageOfItsFirstFailingRule) {
  struct Case {
    const char* field;
    Json text;
    const char* message;  // empty: passes
  };
  // The rules run in order: blank text gives Msg1, text of the wrong form Msg2, a value out of
  // range Msg3. So "-3" as a count gets Msg2, not the range message, while "0" and "301" reach
  // Msg3. Power takes "0.5" where count refuses "12.5", and a JSON number such as 12 passes like
  // its text.
  const Case cases[] = {
      {"count", "0", "goalSetting.countMsg3"},      {"count", "301", "goalSetting.countMsg3"},
      {"count", "12.5", "goalSetting.countMsg2"},   {"count", "-3", "goalSetting.countMsg2"},
      {"count", "", "goalSetting.countMsg1"},       {"count", "  ", "goalSetting.countMsg1"},
      {"count", "300", ""},                         {"count", 12, ""},
      {"power", "0.5", ""},                         {"power", "-1", "goalSetting.powerMsg2"},
      {"energe", nullptr, "goalSetting.energeMsg1"}, {"rfd", "abc", "goalSetting.rfdMsg2"},
      {"coast", "0", ""},
  };
  for (const Case& c : cases) {
    const auto message = GoalDialog::check(c.field, c.text);
    EXPECT_EQ(message.value_or(""), c.message) << c.field << " " << toText(c.text);
  }
}

TEST(GoalDialog, RefusedSubmitMarksEveryFailingFieldAndNamesTheFirstInDialogOrder) {
  Texts t;
  GoalDialog dialog;
  dialog.open(GoalRecord{});
  // Energy is changed first here, yet count must lead the failing list and supply the notice: the
  // dialog's order decides.
  auto verdict = dialog.submit(form({{"energe", ""}, {"count", "301"}}));
  EXPECT_FALSE(verdict.record);
  EXPECT_EQ(verdict.failing, (std::vector<std::string>{"count", "energe"}));
  EXPECT_EQ(t.texts.t(verdict.notice), "The target count range is 1 ~ 300");
  EXPECT_TRUE(dialog.shown());
  const Json view = dialog.view(t.texts);
  EXPECT_TRUE(view["fields"][0]["failing"].get<bool>());
  EXPECT_TRUE(view["fields"][1]["failing"].get<bool>());
  EXPECT_FALSE(view["fields"][2]["failing"].get<bool>());
  EXPECT_EQ(view["fields"][1]["label"], "Energy(J):");

  // The refused dialog is still open, so it can be submitted again without another open. Success
  // returns parsed numbers and closes it.
  verdict = dialog.submit(form({{"power", "0.5"}, {"count", "5"}}));
  ASSERT_TRUE(verdict.record);
  EXPECT_DOUBLE_EQ(verdict.record->power, 0.5);
  EXPECT_DOUBLE_EQ(verdict.record->count, 5);
  EXPECT_FALSE(dialog.shown());
}

TEST(GoalDialog, ReopeningShowsTheCurrentGoalsNotWhatWasTyped) {
  Texts t;
  GoalDialog dialog;
  GoalRecord goals;
  goals.count = 12;
  dialog.open(goals);
  // The refusal leaves a failing mark and the text "x" behind. Opening again must drop both and
  // show 12 from the goals.
  dialog.submit(form({{"count", "x"}}));
  dialog.close();
  dialog.open(goals);
  const Json view = dialog.view(t.texts);
  EXPECT_EQ(view["fields"][0]["value"], "12");
  EXPECT_FALSE(view["fields"][0]["failing"].get<bool>());
}

std::vector<std::string> rowTexts(const Json& view, std::size_t row) {
  std::vector<std::string> texts;
  for (const Json& cell : view["rows"][row]["cells"]) texts.push_back(cell["text"].get<std::string>());
  return texts;
}

TEST(HistoryDetail, BuildsTheEightRowsFromEachTableAfresh) {
  Texts t;
  HistoryDetail detail;
  detail.show("stop");
  // Even an empty table gives all eight rows, with "-" in each value cell.
  detail.setTableData(Json::array());
  Json view = detail.view(t.texts);
  ASSERT_EQ(view["rows"].size(), 8u);
  EXPECT_EQ(rowTexts(view, 0), (std::vector<std::string>{"Power(W)", "-", "-", "-", "-", "-", "-", "-"}));

  // A numeric 0 is a real reading and shows as "0", while null, the text "NaN" and absent fields
  // show "-". Text such as "0.0" keeps its form. The entry of unknown type must not disturb the
  // rows checked below.
  detail.setTableData(Json::array({
      {{"type", "power"}, {"targetVal", 6500}, {"inVal", 0}, {"outVal", "NaN"}, {"maxVal", nullptr},
       {"avgVal", "0.0"}, {"allVal", 12.5}, {"finishVal", "yes"}},
      {{"type", "count"}, {"targetVal", 16}, {"finishVal", "no"}},
      {{"type", "pull"}, {"finishVal", "maybe"}},
      {{"type", "unknown"}, {"targetVal", 1}},
  }));
  view = detail.view(t.texts);
  EXPECT_EQ(rowTexts(view, 0), (std::vector<std::string>{"Power(W)", "6500", "0", "-", "-", "0.0", "12.5", "Yes"}));
  EXPECT_EQ(view["rows"][0]["cells"][7]["tone"], "yes");
  EXPECT_EQ(rowTexts(view, 7), (std::vector<std::string>{"Count", "16", "-", "-", "-", "-", "-", "No"}));
  EXPECT_EQ(view["rows"][7]["cells"][7]["tone"], "no");
  // A finish value other than yes or no is shown as it came, untranslated.
  EXPECT_EQ(rowTexts(view, 1).back(), "maybe");

  // The final table lacks fields the interim one had: they show "-", not the old values.
  detail.setTableData(Json::array({{{"type", "power"}, {"targetVal", 7000}}}));
  view = detail.view(t.texts);
  EXPECT_EQ(rowTexts(view, 0), (std::vector<std::string>{"Power(W)", "7000", "-", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(rowTexts(view, 7)[1], "-");
}

TEST(HistoryDetail, ButtonsBelongToTheirMode) {
  Texts t;
  HistoryDetail detail;
  EXPECT_EQ(detail.press("continue"), "");  // hidden
  detail.show("training");
  EXPECT_EQ(detail.press("delete"), "delHistoryDetail");
  EXPECT_EQ(detail.press("save"), "saveHistoryDetail");
  // A button of another mode answers with empty text, just as when the panel is hidden, so callers
  // can pass on presses unchecked by mode.
  EXPECT_EQ(detail.press("continue"), "");
  EXPECT_EQ(detail.view(t.texts)["buttons"].size(), 2u);
  detail.show("stop");
  EXPECT_EQ(detail.press("continue"), "stopHistoryDetail");
  EXPECT_EQ(detail.press("save"), "");
  detail.show("history");
  EXPECT_EQ(detail.press("close"), "closeHistoryDetail");
  EXPECT_EQ(detail.view(t.texts)["buttons"][0]["text"], "Close");
}

}  // namespace
}  // namespace velmork
