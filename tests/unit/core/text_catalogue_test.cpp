/*
 * Checks the text catalogue at two levels: the raw table of entries, and look-ups by key through a
 * TextCatalogue. A catalogue here is built on a LocalState, which in turn sits on an in-memory
 * key-value store, so a chosen language travels down to the store and back up. The look-ups depend
 * on the language set at that moment, which makes the order of setLocale calls matter.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "core/catalogue_texts.hpp"
#include "core/local_state.hpp"
#include "core/text_catalogue.hpp"

namespace velmork {
namespace {

TEST(TextCatalogue, EveryKeyIsUniqueAndHasBothTexts) {
  std::set<std::string_view> keys;
  for (const auto& entry : catalogueEntries()) {
    // insert reports false in its second member when the key is already in the set, so a repeated
    // key is named here.
    EXPECT_TRUE(keys.insert(entry.key).second) << "duplicate " << entry.key;
    EXPECT_FALSE(entry.en.empty()) << entry.key;
    EXPECT_FALSE(entry.zh.empty()) << entry.key;
  }
  // Equal only if the table yields as many distinct keys as the constant states; a table shorter
  // than catalogueSize fails even without duplicates.
  EXPECT_EQ(keys.size(), catalogueSize);
}

// The samples are compared character by character, so changing a text in the table, even its
// punctuation, means changing it here too.
TEST(TextCatalogue, ExactTextsInBothLanguages) {
  MemoryKeyValueStore store;
  LocalState state(store, std::nullopt);
  TextCatalogue catalogue(state);
  const std::tuple<const char*, const char*, const char*> samples[] = {
      {"lang.M05", "Equal-speed Training", "等速训练(向心)"},
      {"home.startFailed2", "Failed to start training. The network is abnormal. Please try again in 5s",
       "启动训练失败，网络异常，请5s后重试"},
      {"training.closeTrainingFailed", "Failed to end training, please try again", "结束训练失败，请重试"},
      {"training.closeTrainingFailed2", "Failed to end training. The network is abnormal. Please try again in 5s",
       "结束训练失败，网络异常，请5s后重试"},
      {"training.countDeleteConfirm1", "Are you sure you want to delete the ", "您确定要删除第"},
      {"alarm.alarmList.DoorOpened", "Control cabinet door open", "控制柜门开"},
      {"indicator.avgPower", "Avg Sower", "平均功率"},
      {"plan.deleteContent", "Are you sure you want to delete the training plan？", "您确定要删除训练计划吗？"},
      {"login.visitorLogin", "Visitor Login", "访客登陆"},
      {"setting.inertiaCompensationLevelList.2", "medium", "中"},
      {"login.noNetwork", "No network – tap to retry", "网络异常，点击重试"},
  };
  // Must come before setLocale: a fresh store gives Chinese, and this pass relies on that default.
  for (const auto& [key, en, zh] : samples) EXPECT_EQ(catalogue.t(key), zh) << key;
  catalogue.setLocale("en");
  for (const auto& [key, en, zh] : samples) EXPECT_EQ(catalogue.t(key), en) << key;
  // The language is still English here, and the two spaces after the comma are part of the
  // expected text.
  EXPECT_NE(catalogue.t("home.modeDes.M02").find("mild,  well"), std::string::npos);
}

TEST(TextCatalogue, AKeyWithoutATextGivesTheKey) {
  MemoryKeyValueStore store;
  LocalState state(store, std::nullopt);
  TextCatalogue catalogue(state);
  EXPECT_EQ(catalogue.t("alarm.alarmList.MotorOverheat"), "alarm.alarmList.MotorOverheat");
  EXPECT_EQ(catalogue.t(""), "");
}

TEST(TextCatalogue, ChosenLanguageSurvivesARestartAndFirstStartIsChinese) {
  // Declared outside the block so that it outlives the first state and catalogue; it is the only
  // thing the second pair shares with them.
  MemoryKeyValueStore store;
  {
    LocalState state(store, std::nullopt);
    TextCatalogue catalogue(state);
    EXPECT_EQ(catalogue.locale(), "zh");
    EXPECT_EQ(catalogue.t("header.trainingMode"), "训练模式");
    catalogue.setLocale("en");
    catalogue.setLocale("fr");  // ignored
    // Still the English text, so an unknown language keeps the current one and does not fall back
    // to the Chinese default.
    EXPECT_EQ(catalogue.t("header.trainingMode"), "Mode");
  }
  LocalState state(store, std::nullopt);
  TextCatalogue restarted(state);
  EXPECT_EQ(restarted.locale(), "en");
  EXPECT_EQ(restarted.t("login.scanLogin"), "App scan login");
}

}  // namespace
}  // namespace velmork
