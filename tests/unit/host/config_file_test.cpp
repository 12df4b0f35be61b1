// The operator's configuration file: what each line gives, what a bad line costs (itself only),
// and that the environment still decides over the file.
#include "main/config_file.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace velmork {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// The second argument of parseConfigText only labels problems, as name:line with lines counted
// from 1. Values come out under the names of environment variables, not the keys of the file.
TEST(ConfigFile, EachLineGivesItsSettingAndABadLineIsNamedAndSkipped) {
  struct Case {
    const char* text;
    Values values;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"# the station in hall 2\n\nmachine_url = ws://10.0.0.5:7400/ipad\n",
       {{"VELMORK_MACHINE_URL", "ws://10.0.0.5:7400/ipad"}},
       {}},
      {"cloud_base=\"https://cloud.example\"\r\nfullscreen = yes\n",
       {{"VELMORK_CLOUD_BASE", "https://cloud.example"}, {"VELMORK_FULLSCREEN", "1"}},
       {}},
      {"fullscreen = off\ndebug_user_id = 42\nlog_level = warn\nerror_dsn =\n",
       {{"VELMORK_FULLSCREEN", "0"}, {"VELMORK_DEBUG_USER_ID", "42"}, {"VELMORK_LOG_LEVEL", "warn"},
        {"VELMORK_ERROR_DSN", ""}},
       {}},
      {"machine_url = ws://a/ipad\nmachine_url = ws://b/ipad\n", {{"VELMORK_MACHINE_URL", "ws://b/ipad"}}, {}},
      {"machine-url = ws://a/ipad\ncloud_base https://x\nfullscreen = maybe\nstate_dir = /var/lib/velmork\n",
       {{"VELMORK_STATE_DIR", "/var/lib/velmork"}},
       {"c.conf:1: no setting is called \"machine-url\"; ignored", "c.conf:2: not a \"key = value\" line; ignored",
        "c.conf:3: the value of fullscreen is not true or false; ignored"}},
      {"machine_url = http://10.0.0.5/ipad\ncloud_base = ftp://x\ndebug_user_id = 4x\nlog_level = loud\n",
       {},
       {"c.conf:1: the value of machine_url is not a ws:// or wss:// address; ignored",
        "c.conf:2: the value of cloud_base is not an http:// or https:// address; ignored",
        "c.conf:3: the value of debug_user_id is not a member id; ignored",
        "c.conf:4: the value of log_level is not debug, info, warn or error; ignored"}},
  };
  for (const Case& c : cases) {
    const ConfigFile file = parseConfigText(c.text, "c.conf");
    // Both comparisons are between vectors, so entries and problems must also come in the order of
    // their lines.
    EXPECT_EQ(file.values, c.values) << c.text;
    EXPECT_EQ(file.problems, c.problems) << c.text;
  }
}

TEST(ConfigFile, TheEnvironmentDecidesOverTheFileAndAMissingFileIsNoProblem) {
  ::setenv("VELMORK_MACHINE_URL", "ws://127.0.0.1:7999/ipad", 1);
  ::unsetenv("VELMORK_CLOUD_BASE");
  const ConfigFile file =
      parseConfigText("machine_url = ws://10.0.0.5:7400/ipad\ncloud_base = https://cloud.example\n", "c.conf");
  // The result lists only the variables that were set from the file. The machine address already
  // exists with port 7999 and keeps it; the cloud address was unset and takes the file's value.
  EXPECT_EQ(applyToEnvironment(file), std::vector<std::string>{"VELMORK_CLOUD_BASE"});
  EXPECT_STREQ(std::getenv("VELMORK_MACHINE_URL"), "ws://127.0.0.1:7999/ipad");
  EXPECT_STREQ(std::getenv("VELMORK_CLOUD_BASE"), "https://cloud.example");
  ::unsetenv("VELMORK_MACHINE_URL");
  ::unsetenv("VELMORK_CLOUD_BASE");

  // A path that does not exist gives the same result as an empty file, so running without one is
  // allowed.
  const ConfigFile missing = readConfigFile("/nonexistent/velmork/console.conf");
  EXPECT_TRUE(missing.values.empty());
  EXPECT_TRUE(missing.problems.empty());
}

}  // namespace
}  // namespace velmork
