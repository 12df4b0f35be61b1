#pragma once
// Whether the web view composites its page with GL. Header only: the window module decides with
// it and the host's tests check it without a window system.
//
// VELMORK_WEBVIEW_ACCELERATION "always" or "never" is the operator's choice and is kept. Unset or
// empty, the console asks the window's GL who renders: a software rasteriser (Mesa's llvmpipe,
// softpipe or swrast, as under Xvfb or on a board without a GPU driver) composites every frame of
// the 1080 × 1920 page on the CPU, and on such a machine painting the page in one software pass
// (compositing off) measured a third of the web process's memory, half the CPU for both
// processes together, and five to eight times the page's frames a second. A real GPU, or a GL
// that cannot be asked, leaves WebKit's own default.
#include <optional>
#include <string>
#include <string_view>

namespace velmork {

enum class WebViewAcceleration { webkitDefault, always, never };

struct AccelerationChoice {
  WebViewAcceleration policy = WebViewAcceleration::webkitDefault;
  std::string why;             // one line for the log
  bool settingIgnored = false;  // the variable holds something else: worth a warning
};

inline bool isSoftwareRenderer(std::string_view renderer) {
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (renderer.find(name) != std::string_view::npos) return true;
  }
  return false;
}

// `setting` is the variable's value (null when unset); `renderer` the GL's GL_RENDERER text, or
// nothing when no GL context could be made. `askRenderer` is only called when the setting leaves
// the choice open, since making a GL context takes a moment.
template <class AskRenderer>
AccelerationChoice chooseAcceleration(const char* setting, AskRenderer&& askRenderer) {
  const std::string_view value = setting ? setting : "";
  if (value == "always") return {WebViewAcceleration::always, "compositing always (VELMORK_WEBVIEW_ACCELERATION)"};
  if (value == "never") return {WebViewAcceleration::never, "compositing never (VELMORK_WEBVIEW_ACCELERATION)"};
  const bool ignored = !value.empty();
  const std::string prefix =
      ignored ? "VELMORK_WEBVIEW_ACCELERATION: \"" + std::string(value) + "\" is neither \"always\" nor \"never\"; " : "";
  const std::optional<std::string> renderer = askRenderer();
  if (!renderer) return {WebViewAcceleration::webkitDefault, prefix + "no GL to ask; WebKit's default compositing", ignored};
  if (isSoftwareRenderer(*renderer)) {
    return {WebViewAcceleration::never, prefix + "GL renders in software (" + *renderer + "); compositing off", ignored};
  }
  return {WebViewAcceleration::webkitDefault, prefix + "GL renderer " + *renderer + "; WebKit's default compositing",
          ignored};
}

}  // namespace velmork
