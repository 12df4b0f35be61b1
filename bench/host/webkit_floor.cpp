// The memory floor of the window stack: a bare WebKitGTK window, opened the way the console opens
// its own (own web context, a private secure scheme, a script message handler, a window of
// 1080 x 1920 logical pixels, a dark background, compositing and the script engine's compilers
// chosen as the console chooses them),
// showing a one-line page. Whatever the console's web process holds above this program's web
// process is the console's own doing.
//
//   bench/host/webkit_floor          (needs a display; under Xvfb: xvfb-run -a -s "-screen 0 1080x1920x24")
//
// It prints "webkit_floor: shown" once the page has loaded and runs until it is closed or ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/webkit/gl_renderer.hpp"
#include "host/webview_script_jit.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body style=\"background:#000;color:#fff\">One line of text.</body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gsize size = std::strlen(page);
  GInputStream* stream = g_memory_input_stream_new_from_data(page, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'self'; style-src 'unsafe-inline'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // The script engine set up as the console sets it up, before anything starts a thread.
  std::fprintf(stderr, "webkit_floor: %s\n", velmork::applyScriptJit().why.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "webkit_floor: cannot open the display (is DISPLAY set?)\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  const GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &black);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 1920);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Compositing chosen as the console chooses it, so that the floor is drawn the same way.
  std::fprintf(stderr, "webkit_floor: %s\n", velmork::applyAcceleration(settings).why.c_str());
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::printf("webkit_floor: shown\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, "floor://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
