#pragma once
// What renders the display's GL ("llvmpipe (LLVM 15.0.6, 256 bits)", "AMD Radeon ..."), or
// nothing when no GL context can be made, and the web view's compositing chosen from it. It asks
// on a small window of its own, realised (never shown) and destroyed again: GTK paints a window
// through GL for good once a GL context has been made for it, which on a software GL costs the
// console's window twice its CPU. Header only: the window module and the window stack's floor
// program (bench/host/webkit_floor) ask alike.
#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include <optional>
#include <string>

#include "host/webview_acceleration.hpp"

namespace velmork {

inline std::optional<std::string> glRenderer() {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(probe), 1, 1);
  gtk_widget_realize(probe);
  std::optional<std::string> renderer;
  if (GdkWindow* surface = gtk_widget_get_window(probe)) {
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(surface, &error);
    if (context && gdk_gl_context_realize(context, &error)) {
      gdk_gl_context_make_current(context);
      if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
      gdk_gl_context_clear_current();
    }
    if (error) g_error_free(error);
    if (context) g_object_unref(context);
  }
  gtk_widget_destroy(probe);
  return renderer;
}

// Chooses the web view's compositing (host/webview_acceleration.hpp) and sets it; the choice is
// returned for the caller's log.
inline AccelerationChoice applyAcceleration(WebKitSettings* settings) {
  AccelerationChoice choice = chooseAcceleration(std::getenv("VELMORK_WEBVIEW_ACCELERATION"), [] { return glRenderer(); });
  if (choice.policy == WebViewAcceleration::always) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  } else if (choice.policy == WebViewAcceleration::never) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return choice;
}

}  // namespace velmork
