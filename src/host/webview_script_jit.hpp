#pragma once
// How far the web view's script engine compiles the page's script before running it. Header only:
// the window module applies it and the host's tests check it without a window system.
//
// VELMORK_WEBVIEW_SCRIPT_JIT:
//   "full"      every tier of the engine (WebKit's own default)
//   "baseline"  the interpreter and the first compiler, none of the optimising ones
//   "off"       the interpreter alone
// Unset or empty: "off". The page is a few screens and two charts fed a handful of small
// operations per display frame. Through a set on the training screen in the window, the compiled
// code and what the optimising tiers keep beside it held 20 to 40 MiB of the web process (about
// 90 rising to 110 MiB with every tier, 80 to 95 without the optimising ones, a flat 70 with the
// interpreter alone, against a bare window's 24), for about a quarter more of the page's CPU at
// 200 machine frames a second (about the same per frame at 2000).
//
// The engine reads these options from the environment of the web process, which inherits the
// console's, so they are set before the first web process starts (before the window system
// starts any thread of its own). An engine option the operator set in the environment is kept.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cstdlib>

namespace velmork {

enum class ScriptJit { full, baseline, off };

struct ScriptJitChoice {
  ScriptJit level = ScriptJit::off;
  std::vector<std::pair<std::string, std::string>> environment;  // the engine's options to set
  std::string why;              // one line for the log
  bool settingIgnored = false;  // the variable holds something else: worth a warning
};

inline ScriptJitChoice chooseScriptJit(const char* setting) {
  const std::string_view value = setting ? setting : "";
  ScriptJitChoice choice;
  if (value == "full") {
    choice.level = ScriptJit::full;
  } else if (value == "baseline") {
    choice.level = ScriptJit::baseline;
    choice.environment = {{"JSC_useDFGJIT", "0"}};
  } else {
    choice.level = ScriptJit::off;
    choice.environment = {{"JSC_useJIT", "0"}};
    choice.settingIgnored = !value.empty() && value != "off";
  }
  const char* names[] = {"every tier", "no optimising tiers", "the interpreter alone"};
  choice.why = std::string("script engine: ") + names[static_cast<int>(choice.level)];
  if (choice.settingIgnored) {
    choice.why = "VELMORK_WEBVIEW_SCRIPT_JIT: \"" + std::string(value) +
                 "\" is none of \"full\", \"baseline\" and \"off\"; " + choice.why;
  } else {
    choice.why += setting && !value.empty() ? " (VELMORK_WEBVIEW_SCRIPT_JIT)" : " (the default)";
  }
  return choice;
}

// Puts the choice into this process's environment for the web processes it will start; an
// option already there stays as it is (and is named in `why`). Call it while this is the only
// thread: the environment is not safe to change beside readers.
inline ScriptJitChoice applyScriptJit() {
  ScriptJitChoice choice = chooseScriptJit(std::getenv("VELMORK_WEBVIEW_SCRIPT_JIT"));
  for (const auto& [name, value] : choice.environment) {
    if (const char* existing = std::getenv(name.c_str())) {
      choice.why += "; " + name + "=" + existing + " kept from the environment";
      continue;
    }
    ::setenv(name.c_str(), value.c_str(), 0);
  }
  return choice;
}

}  // namespace velmork
