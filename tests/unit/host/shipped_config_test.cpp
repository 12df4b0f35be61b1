// The configuration file the package ships (packaging/console.conf): as installed it changes
// nothing, and each of its commented example lines, once uncommented, is a line the console takes,
// one for every setting the file can hold. So the example stays in step with the settings.
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "main/config_file.hpp"

namespace velmork {
namespace {

std::string shippedText() {
  std::ifstream in(VELMORK_SOURCE_DIR "/packaging/console.conf");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ShippedConfigFile, AsInstalledSetsNothing) {
  const std::string text = shippedText();
  ASSERT_FALSE(text.empty());
  const ConfigFile file = parseConfigText(text, "console.conf");
  EXPECT_TRUE(file.values.empty());
  EXPECT_TRUE(file.problems.empty());
}

TEST(ShippedConfigFile, EveryExampleLineUncommentedIsTakenAndEverySettingHasOne) {
  // "#key = value" is an example line; "# words" is prose.
  static const std::regex example(R"(^#([a-z_]+) =)");
  std::istringstream lines(shippedText());
  std::string uncommented;
  std::set<std::string> keys;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, example)) {
      keys.insert(match[1]);
      uncommented += line.substr(1) + "\n";
    }
  }
  const ConfigFile file = parseConfigText(uncommented, "console.conf");
  EXPECT_TRUE(file.problems.empty()) << ::testing::PrintToString(file.problems);
  std::set<std::string> settings;
  for (const FileSetting& setting : fileSettings) settings.insert(std::string(setting.key));
  EXPECT_EQ(keys, settings);
  EXPECT_EQ(file.values.size(), settings.size());
}

}  // namespace
}  // namespace velmork
