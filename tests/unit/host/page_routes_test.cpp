// The console and the page name the same four screens: a route the page does not know shows
// nothing, and one the console does not know is never shown.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/route.hpp"

namespace velmork {
namespace {

TEST(PageRoutes, ThePageListsTheConsolesRoutesInTheirOrder) {
  std::ifstream in(VELMORK_SOURCE_DIR "/ui/src/bridge/protocol.ts");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::smatch list;
  ASSERT_TRUE(std::regex_search(source, list, std::regex(R"(export const routes = \[([^\]]*)\] as const)")));
  std::vector<std::string> page;
  const std::string items = list[1].str();
  const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(items.begin(), items.end(), quoted); it != std::sregex_iterator(); ++it)
    page.push_back((*it)[1].str());
  const std::vector<std::string> console(routes::all.begin(), routes::all.end());
  EXPECT_EQ(page, console);
}

}  // namespace
}  // namespace velmork
