#pragma once
// The Yes/No question of the GTK window. A touch station has no keyboard, so however long the
// release notes are, the question fits its window: the message scrolls, and Yes and No stay
// in view at a size a finger can hit.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace velmork {

inline constexpr int questionButtonHeight = 72;  // px: a fingertip, with room to spare
inline constexpr int questionButtonWidth = 180;

// Shows the question, modal to `parent` (which may be null); `answer` runs once on the GTK
// thread, with false when the dialog goes without an answer. The dialog, for tests.
GtkWidget* showQuestion(GtkWindow* parent, const std::string& title, const std::string& message,
                        std::function<void(bool)> answer);

}  // namespace velmork
