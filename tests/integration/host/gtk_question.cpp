// The window's question with long release notes, for real under Xvfb: it fits the console
// window, its message scrolls, and Yes and No are inside it at a size a finger can hit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>

#include "host/webkit/question_window.hpp"

namespace velmork {
namespace {

// Lets GTK lay out and map what was shown, until `done` holds or a generous bound passes.
template <typename Done>
bool settle(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // Asked only after the pending events are drained, so it sees the layout worked out so far.
    // The 10 ms sleep keeps an unmet condition from spinning until the deadline.
    if (done()) return true;
    g_usleep(10000);
  }
  return false;
}

// Searches depth first, starting with the widget itself, and returns the first scrolled window or
// null. The result is borrowed and stays owned by the widget tree.
GtkWidget* findScroller(GtkWidget* widget) {
  if (GTK_IS_SCROLLED_WINDOW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = findScroller(GTK_WIDGET(c->data));
  // GTK hands over the list nodes but not the widgets in them, so only the list is freed. The loop
  // stops at the first hit without returning, so this line is still reached.
  g_list_free(children);
  return found;
}

TEST(GtkQuestion, LongNotesScrollAndTheButtonsStayInTheWindowAtTouchSize) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 1920);
  gtk_widget_show(window);
  ASSERT_TRUE(settle([&] { return gtk_widget_get_mapped(window); }));

  std::string notes;
  for (int line = 1; line <= 120; ++line) notes += "- change number " + std::to_string(line) + " of this release\n";
  const std::string message = "velmork-desktop-app 0.3.5 is now available -- you have 0.3.4.\n\nWould you like to "
                              "install it now?\n\nRelease Notes:\n" + notes;
  std::optional<bool> answered;
  GtkWidget* dialog = showQuestion(GTK_WINDOW(window), "A new version of velmork-desktop-app is available! ", message,
                                   [&](bool yes) { answered = yes; });
  // Being mapped is not enough: a widget without a layout reports a height of 1, and sizes read
  // that early would pass the upper limits below without proving anything.
  ASSERT_TRUE(settle([&] { return gtk_widget_get_mapped(dialog) && gtk_widget_get_allocated_height(dialog) > 1; }));

  int windowWidth = 0, windowHeight = 0, width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &windowWidth, &windowHeight);
  gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
  EXPECT_LE(height, windowHeight) << "the question is taller than the console window";
  EXPECT_LE(width, windowWidth);

  GtkWidget* scroller = findScroller(dialog);
  ASSERT_TRUE(scroller) << "the message does not scroll";
  GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  // The upper value is the height of the whole content and the page size is the part in view, so
  // their difference is how far the message can scroll.
  EXPECT_GT(gtk_adjustment_get_upper(vertical), gtk_adjustment_get_page_size(vertical) + 100)
      << "120 lines of notes should not fit without scrolling";

  for (const int response : {GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
    SCOPED_TRACE(response == GTK_RESPONSE_YES ? "Yes" : "No");
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(button);
    EXPECT_TRUE(gtk_widget_is_drawable(button));
    GtkAllocation at;
    gtk_widget_get_allocation(button, &at);
    EXPECT_GE(at.height, 64);
    int x = 0, y = 0;
    // An allocation is not relative to the dialog, so the button's top left corner is translated
    // first. With y at 700 and a height of 64, the button would end at 764, which must not exceed
    // the dialog's height.
    ASSERT_TRUE(gtk_widget_translate_coordinates(button, dialog, 0, 0, &x, &y));
    EXPECT_GE(y, 0);
    EXPECT_LE(y + at.height, height) << "the button is outside the dialog";
    EXPECT_LE(x + at.width, width);
  }

  // A tap on Yes answers and closes.
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES)));
  // The click signal runs its handlers before gtk_button_clicked returns, so no events need to be
  // processed first. An empty optional would mean that no answer came.
  EXPECT_EQ(answered, std::optional<bool>(true));
  gtk_widget_destroy(window);
}

TEST(GtkQuestion, ADialogThatGoesWithItsWindowAnswersNo) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  std::optional<bool> answered;
  showQuestion(GTK_WINDOW(window), "title", "short", [&](bool yes) { answered = yes; });
  // The condition holds at once, so this only drains the pending events before the window is
  // destroyed.
  settle([] { return true; });
  gtk_widget_destroy(window);
  // No events run after the destroy call, so the answer has to be given while the window is being
  // torn down.
  EXPECT_EQ(answered, std::optional<bool>(false));
}

}  // namespace
}  // namespace velmork

int main(int argc, char** argv) {
  // Ends the program if no display can be opened. It also removes GTK's own options from argv
  // before GoogleTest reads the rest.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
