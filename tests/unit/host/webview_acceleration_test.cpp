/*
 * Runs chooseAcceleration over a table of operator settings and renderer names, checking the
 * policy, the reason text and whether the renderer was looked up at all. The renderer is handed
 * over as a callback that raises a flag, so a row can show that a valid setting decides without
 * the lookup.
 */
#include "host/webview_acceleration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmork {
namespace {

struct Case {
  const char* setting;
  std::optional<std::string> renderer;
  WebViewAcceleration policy;
  bool asked;
  bool ignored;
};

TEST(WebViewAcceleration, TheOperatorsSettingWinsAndOnlyASoftwareGlTurnsCompositingOff) {
  using enum WebViewAcceleration;
  const std::string llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
  // Exact "always" and "never" are the only settings here that skip the lookup; null, empty and
  // misspelt ones ask for it.
  const Case cases[] = {
      {"always", llvmpipe, always, false, false},
      {"never", "AMD Radeon Graphics (radeonsi, renoir, LLVM 15.0.6, DRM 3.49)", never, false, false},
      {nullptr, llvmpipe, never, true, false},
      {"", "softpipe", never, true, false},
      {nullptr, "Mesa DRI Intel(R) UHD Graphics 620 (KBL GT2)", webkitDefault, true, false},
      {nullptr, std::nullopt, webkitDefault, true, false},
      // A misspelt setting is reported and the choice made as if it were unset.
      {"Never", llvmpipe, never, true, true},
      {"on", "Mali-G52 (Panfrost)", webkitDefault, true, true},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const AccelerationChoice choice = chooseAcceleration(c.setting, [&] {
      asked = true;
      return c.renderer;
    });
    const std::string label = std::string(c.setting ? c.setting : "(unset)") + " / " + c.renderer.value_or("(no GL)");
    EXPECT_EQ(choice.policy, c.policy) << label;
    EXPECT_EQ(asked, c.asked) << label;
    EXPECT_EQ(choice.settingIgnored, c.ignored) << label;
    EXPECT_FALSE(choice.why.empty()) << label;
    // Only a renderer that was asked for and found can be quoted in the reason.
    if (c.renderer && asked) {
      EXPECT_NE(choice.why.find(*c.renderer), std::string::npos) << label << ": " << choice.why;
    }
  }
}

}  // namespace
}  // namespace velmork
