/*
 * Checks how a script JIT setting becomes a level and a list of engine variables, first through
 * the pure chooseScriptJit, then through applyScriptJit, which reads and writes the real process
 * environment. The second test therefore sets and removes the variables it uses, in order.
 */
#include "host/webview_script_jit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace velmork {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

TEST(WebViewScriptJit, TheOperatorsSettingWinsAndAnythingElseMeansTheInterpreterAlone) {
  using enum ScriptJit;
  struct Case {
    const char* setting;
    ScriptJit level;
    Environment environment;
    bool ignored;
  };
  const Case cases[] = {
      {"full", full, {}, false},
      {"baseline", baseline, {{"JSC_useDFGJIT", "0"}}, false},
      {"off", off, {{"JSC_useJIT", "0"}}, false},
      {nullptr, off, {{"JSC_useJIT", "0"}}, false},
      {"", off, {{"JSC_useJIT", "0"}}, false},
      // A misspelt setting is reported and the choice made as if it were unset.
      {"Full", off, {{"JSC_useJIT", "0"}}, true},
      {"on", off, {{"JSC_useJIT", "0"}}, true},
  };
  for (const Case& c : cases) {
    const std::string label = c.setting ? c.setting : "(unset)";
    const ScriptJitChoice choice = chooseScriptJit(c.setting);
    EXPECT_EQ(choice.level, c.level) << label;
    EXPECT_EQ(choice.environment, c.environment) << label;
    EXPECT_EQ(choice.settingIgnored, c.ignored) << label;
    // The reason quotes the rejected text with its quotation marks, for example "Full".
    if (c.ignored) {
      EXPECT_NE(choice.why.find("\"" + label + "\""), std::string::npos) << choice.why;
    }
  }
}

TEST(WebViewScriptJit, AnEngineOptionTheOperatorSetIsKept) {
  ::unsetenv("VELMORK_WEBVIEW_SCRIPT_JIT");
  ::setenv("JSC_useJIT", "1", 1);
  // With no setting the level is off, which would write JSC_useJIT=0; the 1 already there wins.
  const ScriptJitChoice kept = applyScriptJit();
  EXPECT_STREQ(std::getenv("JSC_useJIT"), "1");
  EXPECT_NE(kept.why.find("JSC_useJIT=1 kept"), std::string::npos) << kept.why;

  ::unsetenv("JSC_useJIT");
  ::setenv("VELMORK_WEBVIEW_SCRIPT_JIT", "baseline", 1);
  applyScriptJit();
  EXPECT_STREQ(std::getenv("JSC_useDFGJIT"), "0");
  // Baseline writes only JSC_useDFGJIT, so the variable removed above has to stay absent.
  EXPECT_EQ(std::getenv("JSC_useJIT"), nullptr);
  ::unsetenv("JSC_useDFGJIT");
  ::unsetenv("VELMORK_WEBVIEW_SCRIPT_JIT");
}

}  // namespace
}  // namespace velmork
