#include "main/config_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <variant>

#include "core/log.hpp"

namespace velmork {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The value as the environment would carry it, or why it is not one.
std::variant<std::string, std::string> checked(SettingForm form, std::string value) {
  using Result = std::variant<std::string, std::string>;
  const auto refuse = [](std::string why) { return Result(std::in_place_index<1>, std::move(why)); };
  switch (form) {
    case SettingForm::text: break;
    case SettingForm::address:
      if (!value.empty() && !startsWith(value, "https://") && !startsWith(value, "http://"))
        return refuse("is not an http:// or https:// address");
      break;
    case SettingForm::wsAddress:
      if (!startsWith(value, "ws://") && !startsWith(value, "wss://")) return refuse("is not a ws:// or wss:// address");
      break;
    case SettingForm::integer:
      if (value.find_first_not_of("0123456789") != std::string::npos || value.size() > 15)
        return refuse("is not a member id");
      break;
    case SettingForm::flag:
      if (value == "true" || value == "yes" || value == "on" || value == "1") value = "1";
      else if (value == "false" || value == "no" || value == "off" || value == "0") value = "0";
      else return refuse("is not true or false");
      break;
    case SettingForm::logLevel:
      if (!log::parseLevel(value)) return refuse("is not debug, info, warn or error");
      break;
  }
  return Result(std::in_place_index<0>, std::move(value));
}

}  // namespace

ConfigFile parseConfigText(std::string_view text, const std::string& source) {
  ConfigFile file;
  std::size_t number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = source + ":" + std::to_string(number) + ": ";
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      file.problems.push_back(where + "not a \"key = value\" line; ignored");
      continue;
    }
    const std::string key(trimmed(line.substr(0, equals)));
    std::string value(trimmed(line.substr(equals + 1)));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const FileSetting* setting = nullptr;
    for (const FileSetting& known : fileSettings) {
      if (known.key == key) setting = &known;
    }
    if (!setting) {
      file.problems.push_back(where + "no setting is called \"" + key + "\"; ignored");
      continue;
    }
    auto result = checked(setting->form, std::move(value));
    if (result.index() == 1) {
      file.problems.push_back(where + "the value of " + key + " " + std::get<1>(result) + "; ignored");
      continue;
    }
    const std::string variable(setting->environment);
    // A later line for the same setting wins, as it would in a shell.
    std::erase_if(file.values, [&](const auto& entry) { return entry.first == variable; });
    file.values.emplace_back(variable, std::move(std::get<0>(result)));
  }
  return file;
}

ConfigFile readConfigFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ConfigFile file;
    file.problems.push_back(path.string() + ": cannot be read (" + std::strerror(errno) + ")");
    return file;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parseConfigText(text.str(), path.string());
}

std::filesystem::path configFilePath() {
  const char* named = std::getenv("VELMORK_CONFIG");
  return named && *named ? std::filesystem::path(named) : std::filesystem::path(defaultConfigPath);
}

std::vector<std::string> applyToEnvironment(const ConfigFile& file) {
  std::vector<std::string> applied;
  for (const auto& [variable, value] : file.values) {
    if (std::getenv(variable.c_str())) continue;  // the environment decides this run
    if (::setenv(variable.c_str(), value.c_str(), 0) == 0) applied.push_back(variable);
  }
  return applied;
}

}  // namespace velmork
