// The console window for real: under Xvfb the program opens its GTK window, loads the page
// through the private scheme, saves a picture of it once the login screen shows, and closes
// with exit code 0. The picture stays in build/test-artifacts/ for a person to look at. The web
// view's data and cache go to the console's state folder, never to the user's XDG folders.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Pixel {
  int r, g, b;
};

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads one pixel as a 32-bit word in native byte order, with red in bits 16 to 23, green in 8 to
// 15 and blue in 0 to 7: 0x00ff8020 gives r 255, g 128, b 32. Rows lie `stride` bytes apart, so
// with a stride of 4320 the pixel (2, 1) starts at byte 4328. Nothing checks the range; x and y
// must lie inside the surface.
Pixel at(cairo_surface_t* surface, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto value = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff)};
}

TEST(WebKitWindow, OpensShowsTheLoginScreenAndClosesCleanly) {
  namespace fs = std::filesystem;
  fs::create_directories(VELMORK_ARTIFACTS);
  const fs::path picture = fs::path(VELMORK_ARTIFACTS) / "webkit-window.png";
  const fs::path state = fs::temp_directory_path() / ("velmork-smoke-" + std::to_string(::getpid()));
  // A home of its own, to see that the web view writes nothing there: all of it goes to the state folder.
  const fs::path home = fs::temp_directory_path() / ("velmork-smoke-home-" + std::to_string(::getpid()));
  fs::remove(picture);
  fs::remove_all(home);
  fs::create_directories(home);
  const std::string command =
      "env NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 HOME='" + home.string() + "' XDG_DATA_HOME='" +
      (home / "data").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() + "' VELMORK_STATE_DIR='" +
      state.string() +
      "' VELMORK_SNAPSHOT='" + picture.string() +
      "' VELMORK_MACHINE_URL=ws://127.0.0.1:9/ipad VELMORK_CLOUD_BASE=http://127.0.0.1:9 VELMORK_ERROR_DSN= "
      "timeout 90 " XVFB_RUN " -a -s '-screen 0 1080x1920x24' '" VELMORK_PROGRAM "' > '" +
      (fs::path(VELMORK_ARTIFACTS) / "webkit-window.log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const bool webCacheInState = fs::is_directory(state / "web-cache") && !fs::is_empty(state / "web-cache");
  const bool webDataInState = fs::is_directory(state / "web-data");
  const bool stateIsPrivate = (fs::status(state).permissions() & (fs::perms::group_all | fs::perms::others_all)) ==
                              fs::perms::none;
  const bool homeTouched = fs::exists(home / "data" / "velmork") || fs::exists(home / "cache" / "velmork") ||
                           fs::exists(home / ".local" / "share" / "velmork") || fs::exists(home / ".cache" / "velmork");
  fs::remove_all(state);
  fs::remove_all(home);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the program's output:\n" << readText(fs::path(VELMORK_ARTIFACTS) / "webkit-window.log");
  EXPECT_TRUE(webCacheInState) << "the web view's cache is not in the state folder";
  EXPECT_TRUE(webDataInState) << "the web view's data folder is not in the state folder";
  EXPECT_TRUE(stateIsPrivate);
  EXPECT_FALSE(homeTouched) << "the web view wrote into the user's XDG folders";
  ASSERT_TRUE(fs::exists(picture));

  cairo_surface_t* surface = cairo_image_surface_create_from_png(picture.c_str());
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  EXPECT_EQ(width, 1080);
  EXPECT_EQ(height, 1920);

  // Dark background, white title text and the orange gradient button in the upper part.
  int white = 0, orange = 0, dark = 0;
  for (int y = 0; y < height / 3; y += 2) {
    for (int x = 0; x < width; x += 2) {
      const Pixel p = at(surface, x, y);
      if (p.r > 230 && p.g > 230 && p.b > 230) ++white;
      if (p.r > 230 && p.g > 110 && p.g < 200 && p.b < 90) ++orange;
      if (p.r < 60 && p.g < 60 && p.b < 60) ++dark;
    }
  }
  cairo_surface_destroy(surface);
  EXPECT_GT(white, 200) << "no title text drawn";
  EXPECT_GT(orange, 2000) << "no button drawn";
  EXPECT_GT(dark, 100000) << "no dark background";
}

TEST(WebKitWindow, WithoutADisplayTheProgramStopsWithAFatalError) {
  namespace fs = std::filesystem;
  fs::create_directories(VELMORK_ARTIFACTS);
  const fs::path output = fs::path(VELMORK_ARTIFACTS) / "no-display.log";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY VELMORK_STATE_DIR='" +
                              (fs::temp_directory_path() / "velmork-no-display").string() + "' '" VELMORK_PROGRAM
                              "' > '" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  std::ifstream in(output);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("running the application failed: cannot open the display"), std::string::npos) << text;
}

}  // namespace
