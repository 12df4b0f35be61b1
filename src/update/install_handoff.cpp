/*
 * Finds an installer in a given folder and passes it to the process control, which launches it.
 * Windows has three routes (an .exe started directly, a scheduled task, or msiexec under a
 * waiter), Debian one, the configured command under a waiter. The result handedOff means only that
 * the launch was accepted, not that the installation succeeded. DebianHandoff::install doesn't
 * check versions itself; mismatch is a separate call for that, to be made beforehand.
 */
#include "update/install_handoff.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "update/package_archive.hpp"

namespace velmork::update {
namespace fs = std::filesystem;
namespace {

// The unsigned char parameter matters: tolower is undefined for negative char values, which
// non-ASCII bytes can be.
std::string lowerExtension(const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// "console.EXE" becomes "console", while "console.bin" stays whole.
std::string programStem(const fs::path& program) {
  std::string name = program.filename().string();
  if (name.size() > 4 && lowerExtension(program) == ".exe") name.resize(name.size() - 4);
  return name;
}

HandoffResult notStarted(std::string detail) { return {HandoffResult::notStarted, std::move(detail)}; }

}  // namespace

// For console.exe this gives "Update console - Skip UAC". The task must be registered under
// exactly this text to be found.
std::string WindowsHandoff::elevatedTaskName(const fs::path& program) {
  return "Update " + programStem(program) + " - Skip UAC";
}

HandoffResult WindowsHandoff::install(const fs::path& folder, bool withElevatedTask) {
  const auto files = listFolder(folder);
  // With several candidates, the first in listFolder's order wins, whether .exe or .msi.
  const auto installer = std::find_if(files.begin(), files.end(), [](const fs::path& f) {
    const auto ext = lowerExtension(f);
    return ext == ".exe" || ext == ".msi";
  });
  if (installer == files.end()) return {HandoffResult::nothingToInstall, "no installer in " + folder.string()};

  // An .exe gets no waiter, so nothing here starts the program again afterwards.
  if (lowerExtension(*installer) == ".exe") {
    if (auto error = process_.start(installer->string(), {})) return notStarted(*error);
    return {HandoffResult::handedOff, installer->string()};
  }

  const fs::path program = process_.programPath();
  const std::string task = elevatedTaskName(program);
  if (withElevatedTask && process_.scheduledTaskExists(task)) {
    // The task installs a fixed path: the msi beside the temporary folder, named after the program.
    const fs::path placed = folder.parent_path() / (programStem(program) + ".msi");
    std::error_code ec;
    // The error_code form turns a failed move into notStarted instead of an exception. The task
    // may run only after the move, since it reads the placed file.
    fs::rename(*installer, placed, ec);
    if (ec) return notStarted("cannot move " + installer->string() + " to " + placed.string() + ": " + ec.message());
    if (auto error = process_.runScheduledTask(task)) return notStarted(*error);
    return {HandoffResult::handedOff, task};
  }

  // Reached when the task isn't wanted or doesn't exist. The waiter runs msiexec to its end, then
  // starts the program again.
  if (auto error = process_.startWaiter({"msiexec.exe", "/i", installer->string(), "/passive", "/promptrestart"},
                                        program))
    return notStarted(*error);
  return {HandoffResult::handedOff, installer->string()};
}

HandoffResult DebianHandoff::install(const fs::path& folder, bool) {
  const auto files = listFolder(folder);
  const auto package =
      std::find_if(files.begin(), files.end(), [](const fs::path& f) { return lowerExtension(f) == ".deb"; });
  if (package == files.end()) return {HandoffResult::nothingToInstall, "no package in " + folder.string()};
  // Without this check the appended package path would become the first word, and so the program
  // to run.
  if (installCommand_.empty()) return notStarted("no install command is configured");
  std::vector<std::string> command = installCommand_;
  command.push_back(package->string());
  if (auto error = process_.startWaiter(command, process_.programPath())) return notStarted(*error);
  return {HandoffResult::handedOff, package->string()};
}

// Returns the reason to refuse, or nothing. A folder without a package is no mismatch, as install
// reports that case itself.
std::optional<std::string> DebianHandoff::mismatch(const fs::path& folder, const std::string& offeredVersion) {
  const auto files = listFolder(folder);
  const auto package =
      std::find_if(files.begin(), files.end(), [](const fs::path& f) { return lowerExtension(f) == ".deb"; });
  if (package == files.end()) return std::nullopt;
  // An unset reader is treated like an unreadable field: the package is refused.
  const auto version = readField_ ? readField_(*package, "Version") : std::nullopt;
  if (!version) return "the update package's " + package->filename().string() + " is not a Debian package with a Version";
  // Versions are compared as plain text, so "1.2.0" and "1.2.0-1" differ.
  if (*version != offeredVersion)
    return "the update package holds version " + *version + ", not the offered " + offeredVersion;
  return std::nullopt;
}

// Splits on whitespace only; quotes have no meaning, so a "b c" gives three words with the quote
// marks kept. Blank text gives an empty list.
std::vector<std::string> splitCommand(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace velmork::update
