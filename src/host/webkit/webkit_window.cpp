/*
 * Opens a GTK window around one web view, feeds the view from the resource table and carries text
 * between the page and the bridge. create() builds in a fixed order: engine environment, GTK, web
 * context and scheme, message handler, view, window, page sink, then the first load. run() then
 * turns the loop, where resource requests, page messages and window events arrive as callbacks
 * holding a raw pointer to the shared Impl. Destroying the window clears the two widget pointers,
 * which toPage and askQuestion test, and ends the loop.
 */
#include "host/webkit/webkit_window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "host/webkit/gl_renderer.hpp"
#include "host/webkit/question_window.hpp"
#include "host/webview_script_jit.hpp"

namespace velmork {
namespace {

// A host choice made from a setting, for the log: a warning when the setting was not understood.
void logChoice(bool settingIgnored, const std::string& why) {
  if (settingIgnored) log::warn("web view: " + why);
  else log::info("web view: " + why);
}

}  // namespace

// State shared by the GTK and WebKit callbacks. They keep its bare address, so it lives on the
// heap behind impl_ and must stay there for as long as a callback can run.
struct WebKitWindow::Impl {
  // Both are references to the caller's objects, which have to outlive the window.
  const ResourceServer& resources;
  Bridge& bridge;
  WindowOptions options;
  // Neither pointer holds a reference of its own: GTK owns the window and the window owns the
  // view. The "destroy" handler sets both back to null.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void(bool)> visibilityHandler;
  bool mapped = false;
  bool iconified = false;
  // The last value worked out for the handler; empty until the window is first shown.
  std::optional<bool> reported;
  bool snapshotTaken = false;
  // Source ids of the signal watches, kept so that the destructor can remove them.
  std::vector<guint> signalWatches;

  Impl(const ResourceServer& r, Bridge& b, WindowOptions o) : resources(r), bridge(b), options(std::move(o)) {}

  // Hands one message to the page without waiting for a result. It does nothing once the window is
  // destroyed, so a late answer from the bridge may still arrive here. The script drops the
  // message when the page has not defined its receiver yet.
  void toPage(const std::string& wireMessage) {
    if (!view) return;
    // One function text for every message, the message its argument: a script text of its own
    // per message is parsed and compiled afresh, and the web process keeps what it compiled for a
    // while (a set sends hundreds of messages a second).
    static constexpr const char* receive = "window.__velmorkReceive && window.__velmorkReceive(m)";
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // The string is copied by length and the variant takes over the copy, so the caller's message
    // may go as soon as this returns.
    g_variant_dict_insert_value(&dict, "m", g_variant_new_take_string(g_strndup(wireMessage.data(), wireMessage.size())));
    // WebKit reads the arguments and leaves the reference alone: a floating one handed over
    // unsunk was never freed, and every message to the page stayed in memory (heaptrack: 3.4 MB
    // over a 100-repetition set). The reference is ours and goes here.
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(view, receive, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    g_variant_unref(arguments);
  }

  // Joins the mapped and iconified flags into one shown/hidden value and passes on changes alone.
  // Mapping reports true, minimising false; an unmap while minimised leaves the value at false and
  // reports nothing more.
  void updateVisibility() {
    const bool visible = mapped && !iconified;
    // An empty optional equals neither true nor false, so the first call gets past this test and
    // is settled by the next one.
    if (reported == visible) return;
    if (!reported && !visible) return;  // not yet shown: nothing to hide
    // Recorded even when no handler is set, so a handler set later hears of the next change and
    // not of the present state.
    reported = visible;
    if (visibilityHandler) visibilityHandler(visible);
  }

  // Answers one request for the private scheme from the resource table, within the call. Either
  // branch finishes the request, since one left unfinished would keep the page waiting.
  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto result = resources.serve(uri ? uri : "");
    if (const auto* error = std::get_if<ServeError>(&result)) {
      GError* gerror = g_error_new_literal(g_quark_from_static_string("velmork"), 404, error->message.c_str());
      webkit_uri_scheme_request_finish_error(request, gerror);
      g_error_free(gerror);
      return;
    }
    const auto& resource = std::get<ServedResource>(result);
    // g_bytes_new copies the body, so the stream stays valid after `result` is gone, while WebKit
    // is still reading.
    GBytes* bytes = g_bytes_new(resource.body.data(), resource.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(resource.body.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, resource.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (resource.contentSecurityPolicy)
      soup_message_headers_append(headers, "Content-Security-Policy", resource.contentSecurityPolicy->c_str());
    // The response takes ownership of the headers, which is why they are missing from the releases
    // below; the other three objects are still ours to release.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Smoke-test picture: waits until the page shows a screen, then saves the view and closes.
  void pollForSnapshot() {
    // Without a snapshot file this ends here, so a normal run never probes the page. It also stops
    // once a picture has been started.
    if (options.snapshotFile.empty() || snapshotTaken) return;
    static const char* probe = "document.querySelector('.stack') ? document.querySelector('.stack').dataset.topRoute : ''";
    // The result comes back later on the main loop. A failed script gives a null value, which
    // leaves the route empty just as a page without a stack does, and both lead to another try.
    webkit_web_view_evaluate_javascript(
        view, probe, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          std::string route;
          if (value) {
            char* text = jsc_value_to_string(value);
            route = text ? text : "";
            g_free(text);
            g_object_unref(value);
          }
          if (route.empty()) {
            // A one-shot timer that calls the whole method again, so the probing goes on every 200
            // ms until a route appears, and each round repeats the checks at its top.
            g_timeout_add(200, [](gpointer d) -> gboolean {
              static_cast<Impl*>(d)->pollForSnapshot();
              return G_SOURCE_REMOVE;
            }, self);
            return;
          }
          // Give the fonts and pictures a moment to be drawn.
          g_timeout_add(1200, [](gpointer d) -> gboolean {
            static_cast<Impl*>(d)->takeSnapshot();
            return G_SOURCE_REMOVE;
          }, self);
        },
        this);
  }

  void takeSnapshot() {
    // Set before the picture is requested, because the result arrives later and a poll in between
    // must not start over.
    snapshotTaken = true;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface) {
            cairo_surface_write_to_png(surface, self->options.snapshotFile.c_str());
            cairo_surface_destroy(surface);
            log::info("window picture saved to " + self->options.snapshotFile);
          } else {
            log::error(std::string("window picture failed: ") + (error ? error->message : "unknown"));
            if (error) g_error_free(error);
          }
          // Closes after a failure as well, so that the run ends either way: the close destroys
          // the window and its handler quits the loop.
          gtk_window_close(GTK_WINDOW(self->window));
        },
        this);
  }
};

WebKitWindow::WebKitWindow(const ResourceServer& resources, Bridge& bridge, WindowOptions options)
    : impl_(std::make_unique<Impl>(resources, bridge, std::move(options))) {}

// The bridge outlives this object and its sink captures Impl, so the sink is emptied before Impl
// is freed. The watches can be removed by id because their callback keeps them installed.
WebKitWindow::~WebKitWindow() {
  impl_->bridge.setPageSink({});
  for (const guint watch : impl_->signalWatches) g_source_remove(watch);
}

// Each early return hands back an error text; nullopt means the window is ready for run(). The
// signal watches are added last, so a failed create leaves none for the destructor to remove.
std::optional<std::string> WebKitWindow::create(int* argc, char*** argv) {
  // Before the window system starts threads of its own: it changes the environment that the
  // web process will inherit.
  const ScriptJitChoice scriptJit = applyScriptJit();
  logChoice(scriptJit.settingIgnored, scriptJit.why);
  if (!gtk_init_check(argc, argv)) return "cannot open the display (is DISPLAY set?)";
  Impl* impl = impl_.get();

  WebKitWebContext* context = nullptr;
  if (!impl->options.stateDirectory.empty()) {
    // Without this WebKit keeps the page's storage and its caches under the user's XDG folders,
    // named after the program: a console moved to another state folder would leave them behind.
    const std::filesystem::path state(impl->options.stateDirectory);
    // Made here, for the owner only (the state folder too when it is new): WebKit would make
    // them open to everyone.
    for (const char* folder : {"web-data", "web-cache"}) g_mkdir_with_parents((state / folder).c_str(), 0700);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (state / "web-data").c_str(), "base-cache-directory", (state / "web-cache").c_str(),
        nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    context = webkit_web_context_new();
  }
  // Registered before the view exists, so the first load already finds its handler. `scheme` is a
  // string_view, and the temporary string supplies the terminated text for the length of the call.
  webkit_web_context_register_uri_scheme(
      context, std::string(scheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure makes the page count as a secure origin, as one over https would; CORS-enabled lets its
  // scripts send cross-origin requests to this scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered below, so no message can arrive without a listener.
  // The part after "::" must equal the registered name, which the page sees as
  // window.webkit.messageHandlers.velmork.
  g_signal_connect(content, "script-message-received::velmork",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     JSCValue* value = webkit_javascript_result_get_js_value(message);
                     if (!value || !jsc_value_is_string(value)) {
                       log::warn("bridge: dropped a page message that is not text");
                       return;
                     }
                     char* text = jsc_value_to_string(value);
                     const std::string copy = text ? text : "";
                     g_free(text);
                     // The bridge gets a reply function along with the text, and its answer goes
                     // back through toPage, which drops it if the window has been destroyed by
                     // then.
                     self->bridge.receive(copy, [self](const std::string& answer) { self->toPage(answer); });
                   }),
                   impl);
  if (!webkit_user_content_manager_register_script_message_handler(content, "velmork")) {
    return "the web view's message handler cannot be registered";
  }

  // The content manager can be given only at construction, hence g_object_new with properties. The
  // view takes references of its own to both objects, so ours are released straight after.
  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  if (!impl->view) return "the web view cannot be created";
  // Splits 0xRRGGBB into channels from 0 to 1: the default 0x0b0d12 gives 11/255, 13/255 and
  // 18/255, about 0.043, 0.051 and 0.071, fully opaque.
  const GdkRGBA background{((impl->options.backgroundRgb >> 16) & 0xff) / 255.0,
                           ((impl->options.backgroundRgb >> 8) & 0xff) / 255.0,
                           (impl->options.backgroundRgb & 0xff) / 255.0, 1.0};
  // Without this the view paints white, and the window its theme's grey, until the page's
  // style sheet arrives: seconds on a slow start.
  webkit_web_view_set_background_color(impl->view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  const AccelerationChoice acceleration = applyAcceleration(settings);
  logChoice(acceleration.settingIgnored, acceleration.why);

  // The page stays the console's: no navigation away from the private scheme (a file dropped
  // on the window, a stray link), no new windows.
  g_signal_connect(impl->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // New windows are refused whatever their address. TRUE tells WebKit that the
                     // decision has been made here; FALSE leaves it to WebKit's default handling.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     // Response decisions are no navigation and carry no action to read, so they
                     // must leave before the cast below.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri && g_str_has_prefix(uri, "velmork://")) return FALSE;
                     log::warn(std::string("navigation away from the console refused: ") + (uri ? uri : ""));
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  // The view, its signals and the message handler belong to this process and survive the web
  // process, so a reload is enough to bring the page back without building the window again.
  g_signal_connect(impl->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                     log::error("the web view's process ended; reloading the page");
                     webkit_web_view_reload(view);
                   }),
                   nullptr);
  // Files dropped on the window are reported to the page as the event "host:file-drop" with
  // their paths; the console does not listen for it, and the page stays where it is.
  g_signal_connect(impl->view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                  gpointer self) {
                     gchar** uris = gtk_selection_data_get_uris(data);
                     if (!uris) return;
                     Json paths = Json::array();
                     for (gchar** uri = uris; *uri; ++uri) {
                       // Null for an address that is not a local file, in which case the address
                       // itself is passed on. g_free accepts the null.
                       gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
                       paths.push_back(path ? path : *uri);
                       g_free(path);
                     }
                     g_strfreev(uris);
                     static_cast<Impl*>(self)->bridge.emit("host:file-drop", Json{{"paths", paths}});
                   }),
                   impl);
  // Polling starts when the load finishes, but the page's scripts may draw their first screen
  // later, which is why pollForSnapshot repeats its probe.
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->pollForSnapshot();
                   }),
                   impl);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!impl->window) return "the window cannot be created";
  GtkWindow* window = GTK_WINDOW(impl->window);
  gtk_window_set_title(window, impl->options.title.c_str());
  gtk_window_set_default_size(window, impl->options.width, impl->options.height);
  gtk_window_set_resizable(window, impl->options.resizable);
  gtk_window_set_decorated(window, impl->options.decorations);
  gtk_window_set_keep_above(window, impl->options.alwaysOnTop);
  gtk_window_set_skip_taskbar_hint(window, impl->options.skipTaskbar);
  gtk_window_set_accept_focus(window, impl->options.focus);
  gtk_window_set_focus_on_map(window, impl->options.focus);
  // The icon is used only when the byte count fits its size, 32 × 32 × 4 = 4096 for the default;
  // an empty span therefore leaves the window without one.
  if (impl->options.iconRgba.size() ==
      static_cast<std::size_t>(impl->options.iconSize * impl->options.iconSize * 4)) {
    // The pixbuf points at the caller's pixels without copying them, and no release function is
    // given: the bytes behind iconRgba must stay valid for as long as the icon is in use.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(impl->options.iconRgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               impl->options.iconSize, impl->options.iconSize,
                                               impl->options.iconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  {
    char css[64];
    // Six digits with leading zeros keep the colour valid: 0x0b0d12 becomes #0b0d12, where plain
    // %x would give five digits. The finished rule is 37 characters long and fits the buffer.
    std::snprintf(css, sizeof css, "window { background-color: #%06x; }",
                  static_cast<unsigned>(impl->options.backgroundRgb & 0xffffff));
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css, -1, nullptr)) {
      // Attached to this window's own style context, at a priority above the theme's, so it
      // overrides the theme's background here and leaves other windows, such as the question
      // dialog, alone.
      gtk_style_context_add_provider(gtk_widget_get_style_context(impl->window), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(provider);
  }
  if (impl->options.maximised) gtk_window_maximize(window);
  if (impl->options.fullScreen) gtk_window_fullscreen(window);
  // The window takes over the view's floating reference here, so from now on the view is destroyed
  // together with the window.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));

  // Clearing the pointers makes toPage return early and gives a later question no parent, in place
  // of touching freed widgets. Quitting the loop lets run() return.
  g_signal_connect(impl->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->view = nullptr;
                     self->window = nullptr;
                     gtk_main_quit();
                   }),
                   impl);
  // This handler and the two after it return FALSE, so that GTK goes on with its own handling of
  // the event.
  g_signal_connect(impl->window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->mapped = true;
                     static_cast<Impl*>(data)->updateVisibility();
                     return FALSE;
                   }),
                   impl);
  g_signal_connect(impl->window, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->mapped = false;
                     static_cast<Impl*>(data)->updateVisibility();
                     return FALSE;
                   }),
                   impl);
  g_signal_connect(impl->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* self = static_cast<Impl*>(data);
                     // Taken from the full new state and not from the changed bits, so an event
                     // about something else, such as maximising, leaves the flag correct.
                     self->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     self->updateVisibility();
                     return FALSE;
                   }),
                   impl);

  // Set before the load, so the bridge already has a way to the page when the page's first script
  // runs.
  impl->bridge.setPageSink([impl](const std::string& text) { impl->toPage(text); });
  const std::string start = std::string(scheme) + "://app/" + impl->options.startPage;
  webkit_web_view_load_uri(impl->view, start.c_str());
  // The page loads even when the window is not to be shown; without a map event, no visibility is
  // reported.
  if (impl->options.visible) gtk_widget_show_all(impl->window);
  // Ended by the system (a service stop, a shutdown, Ctrl+C) as by closing the window: the loop
  // returns and everything the program holds is taken down in order.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib runs this callback from the main loop and not inside the signal handler, where logging
    // and GTK calls would not be allowed. Returning G_SOURCE_CONTINUE keeps the stored id valid
    // for the destructor.
    impl->signalWatches.push_back(g_unix_signal_add(
        signal,
        +[](gpointer) -> gboolean {
          log::info("window: ended by a signal");
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr));
  }
  return std::nullopt;
}

// Needs a create() that succeeded. It returns when the window is destroyed or a watched signal
// arrives, and the exit code is 0 in both cases.
int WebKitWindow::run() {
  gtk_main();
  return 0;
}

// The task moves to the heap because it outlives this call. GLib lets any thread add a source; the
// loop runs it once, and the release function frees it even if the source is removed before it
// ran.
void WebKitWindow::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Replaces any earlier handler. Set it before the window is shown, as the present state is not
// repeated to a new one.
void WebKitWindow::onVisibility(std::function<void(bool)> handler) { impl_->visibilityHandler = std::move(handler); }

void WebKitWindow::askQuestion(const std::string& title, const std::string& message, std::function<void(bool)> answer) {
  // The returned dialog can be ignored, since it destroys itself after a response. Without a
  // window it gets no parent and is sized from the monitor.
  showQuestion(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, title, message, std::move(answer));
}

}  // namespace velmork

// C linkage keeps the name exactly as makeWindowBackendSymbol spells it, and default visibility
// keeps it exported even if the module is built with hidden symbols. The options are copied,
// though the icon span in them still points at the caller's bytes. The caller owns the returned
// object and has to delete it before unloading the module, which holds its code.
extern "C" __attribute__((visibility("default"))) velmork::WindowBackend* velmork_make_webkit_window(
    const velmork::ResourceServer& resources, velmork::Bridge& bridge, const velmork::WindowOptions& options) {
  return new velmork::WebKitWindow(resources, bridge, options);
}
