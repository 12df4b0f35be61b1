/*
 * Builds a Yes/No dialog that fits the parent window or the monitor and hands the result to a
 * callback once. spaceFor measures the room, and showQuestion derives from it the dialog's width
 * and the height at which the message starts to scroll. The callback moves to the heap and belongs
 * to the "response" connection: a response uses it up, and when the connection goes with the
 * dialog, its clean-up answers false if the callback is still unused, then frees it.
 */
#include "host/webkit/question_window.hpp"

#include <algorithm>
#include <utility>

namespace velmork {
namespace {

// Room the dialog keeps around the message: its title bar, padding and the button row.
constexpr int chromeHeight = 260;
constexpr int margin = 40;

// A realised parent counts with its own size; otherwise the work area of the primary monitor does,
// or of the first one when none is marked primary. With no display or monitor the 1080 × 1920
// default stands.
GdkRectangle spaceFor(GtkWindow* parent) {
  GdkRectangle area{0, 0, 1080, 1920};
  if (parent && gtk_widget_get_realized(GTK_WIDGET(parent))) {
    gtk_window_get_size(parent, &area.width, &area.height);
  } else if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
  }
  return area;
}

}  // namespace

GtkWidget* showQuestion(GtkWindow* parent, const std::string& title, const std::string& message,
                        std::function<void(bool)> answer) {
  const GdkRectangle space = spaceFor(parent);
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(title.c_str(), parent,
                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  "No", GTK_RESPONSE_NO, "Yes", GTK_RESPONSE_YES, nullptr);
  // The floor is applied last and wins: 1080 wide gives min(1000, 900) = 900, 480 gives 400, and
  // 300 gives 220, raised to 320.
  const int width = std::max(320, std::min(space.width - 2 * margin, 900));
  gtk_window_set_default_size(GTK_WINDOW(dialog), width, -1);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  // The text is set as it stands (no markup): it comes from an update manifest.
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Breaks inside a word too when it is longer than a line; the scroller has no sideways scrolling
  // to reach the rest.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  gtk_widget_set_margin_start(label, 8);
  gtk_widget_set_margin_end(label, 8);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // A short message gets a low dialog; scrolling begins at the maximum below. A space 1920 high
  // allows 1920 - 80 - 260 = 1580, and one 400 high would leave 60, so 120 is used.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller),
                                             std::max(120, space.height - 2 * margin - chromeHeight));
  gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scroller), width - 2 * margin);
  // A finger drags the text; there is no wheel or keyboard to page it.
  gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), label);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 16);
  gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
  for (const int response : {GTK_RESPONSE_NO, GTK_RESPONSE_YES})
    gtk_widget_set_size_request(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response),
                                questionButtonWidth, questionButtonHeight);

  auto* pending = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto& answer = *static_cast<std::function<void(bool)>*>(data);
        // The callback is emptied before it is called, so the clean-up that the destroy below sets
        // off finds nothing left to answer. Closing the dialog gives a response other than Yes,
        // hence false.
        if (answer) std::exchange(answer, nullptr)(response == GTK_RESPONSE_YES);
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      pending,
      +[](gpointer data, GClosure*) {
        // Destroyed without a response (the window went first): that is a No.
        auto* answer = static_cast<std::function<void(bool)>*>(data);
        if (*answer) (*answer)(false);
        delete answer;
      },
      static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
  return dialog;
}

}  // namespace velmork
