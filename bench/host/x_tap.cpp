// Taps the display at one point as a finger would (pointer there, button down, button up), for
// driving the console's real window under Xvfb in bench/process-figures: the window has no
// automation channel of its own.
//
//   bench/host/x_tap X Y      (DISPLAY must name the display)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_tap X Y\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_tap: cannot open the display\n");
    return 1;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  // A finger rests a moment before it lifts; the page sees pointerdown and pointerup apart.
  const timespec rest{0, 80'000'000};
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  nanosleep(&rest, nullptr);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  nanosleep(&rest, nullptr);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
