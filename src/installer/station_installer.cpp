/*
 * Takes one update request out of the spool, checks it, installs its package and watches the
 * restarted kiosk, going back to the previous package when the new one fails. Installer::run sets
 * the order: take reads the offered files into memory, check turns those bytes into a Checked that
 * names the .deb, and install works from that result. A step before the installation that cannot
 * go on ends in a refusal. The state folder carries what one run leaves to the next: the failed
 * versions, which check reads and install extends, and the kept .deb files a rollback needs.
 */
#include "installer/station_installer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "main/config_file.hpp"
#include "update/health_file.hpp"
#include "update/install_handoff.hpp"
#include "update/package_archive.hpp"
#include "update/signature.hpp"
#include "update/update_spool.hpp"
#include "update/version.hpp"

extern char** environ;

namespace velmork::installer {
namespace fs = std::filesystem;
namespace {

// A type of its own, because takeFromSpool's other alternative is already a std::string: the type
// alone tells a reason from a file's bytes.
struct Refusal {
  std::string why;
};

// The system clock, since watch compares this with the times another process wrote into the health
// file.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs `argv` to its end; its exit status (-1 when it could not start or was killed). Standard
// output is collected into `output` when given; the error output stays the journal's.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  // An empty restart command gets past parseInstallerOptions and ends here as -1, which
  // restartKiosk logs as a warning.
  if (argv.empty()) return -1;
  std::vector<char*> pointers;
  for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end in a null pointer. The others point into `argv`, which stays
  // unchanged until the child has started.
  pointers.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A command that asks a question gets end of file instead of waiting for an answer.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  else posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // File actions run in the order they were added, so the pipe is already copied onto standard
  // output when everything from descriptor 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  // posix_spawnp returns the error number rather than setting errno, hence strerror(error) below.
  const int error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading: read reports the end only when no
  // write end is open, so the loop would otherwise never finish.
  if (output) {
    ::close(pipeFds[1]);
    if (error == 0) {
      char buffer[4096];
      ssize_t n;
      // Past 1 MiB the output is still read but dropped, so the child cannot block on a full pipe.
      // The size is tested before appending, so the text can exceed the limit by less than one
      // buffer.
      while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && output->size() < 1024 * 1024) output->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
  }
  if (error != 0) {
    log::error("installer: cannot start " + argv.front() + ": " + std::strerror(error));
    return -1;
  }
  int status = 0;
  // Waits only after the pipe is drained; the other way round, a child with much output and this
  // process would wait for each other.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> with(std::vector<std::string> command, std::initializer_list<std::string> more) {
  command.insert(command.end(), more);
  return command;
}

// Tools end their answer with a line break: "1.4.0\n" becomes "1.4.0". Text without a line break
// comes back whole.
std::string firstLine(std::string text) {
  const auto end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// A file of the spool as it is now: never through a link, never a device or a pipe, never
// larger than `limit`. What was read is all that is used afterwards.
std::variant<std::string, Refusal> takeFromSpool(const fs::path& file, std::uint64_t limit) {
  // O_NONBLOCK matters for a pipe without a writer: a plain open would hang before fstat could
  // refuse it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refusal{"cannot open " + file.string() + ": " + std::strerror(errno)};
  struct stat info {};
  // Asks the open descriptor, not the path, so the file judged is the one read even if the name is
  // given to another file meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Refusal{file.string() + " is not a plain file"};
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return Refusal{file.string() + " is larger than " + std::to_string(limit) + " bytes"};
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    // Counts again while reading, as the file may have grown since fstat. With a limit of 256, a
    // total of 256 bytes passes and 257 is refused.
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return Refusal{"cannot read " + file.string()};
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes a ".part" file beside the target and renames it over the old one, so the name holds
// either the old content or the whole new one.
bool writeRootFile(const fs::path& file, std::string_view bytes, mode_t mode) {
  const fs::path part = file.string() + ".part";
  ::unlink(part.c_str());
  // O_EXCL fails on an existing name, which is why a ".part" left by an interrupted run is
  // unlinked first.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so the final name is not given to data that has yet to reach the
  // disk. A write that stopped early leaves `done` short and fails here.
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(part.c_str(), file.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

// A folder with `mode` (made when missing; an existing one is given it), never through a link.
bool folderWithMode(const fs::path& folder, mode_t mode) {
  // The error is not looked at: lstat and chmod below decide. The chmod is needed because
  // create_directories takes no mode.
  std::error_code ec;
  fs::create_directories(folder, ec);
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::chmod(folder.c_str(), mode) == 0;
}

class Installer {
 public:
  explicit Installer(const InstallerSettings& s) : s_(s), kept_(s.state / "kept"), work_(s.state / "work") {}

  InstallOutcome run() {
    const fs::path request = s_.spool / update::spoolRequest;
    struct stat info {};
    // Only the presence of the request file counts; its content is not read. With lstat even a
    // dangling link is a request, and is removed below like any other.
    if (::lstat(request.c_str(), &info) != 0) {
      log::info("installer: no update request in " + s_.spool.string());
      return InstallOutcome::nothingToDo;
    }
    // Has to come before the spool is emptied: from here on the request lives in memory and in the
    // work folder.
    auto taken = take();
    // Whatever happens next, the request is answered once: a refused one does not come back.
    for (const auto name : {update::spoolRequest, update::spoolPackage, update::spoolSignature, update::spoolVersion})
      ::unlink((s_.spool / name).c_str());
    if (auto* refusal = std::get_if<Refusal>(&taken)) return refuse(refusal->why);
    auto checked = check(std::get<Offered>(taken));
    std::error_code ec;
    if (auto* refusal = std::get_if<Refusal>(&checked)) {
      fs::remove_all(work_, ec);
      return refuse(refusal->why);
    }
    auto outcome = install(std::get<Checked>(checked));
    fs::remove_all(work_, ec);
    return outcome;
  }

 private:
  struct Offered {
    std::string package, signature, version;
  };
  // What install may rely on. `installed` is empty when dpkg does not report the package as
  // installed, and then there is nothing to go back to.
  struct Checked {
    std::string version;
    std::optional<std::string> installed;
    fs::path deb;  // in the work folder
  };

  InstallOutcome refuse(const std::string& why) {
    log::error("installer: update refused: " + why);
    return InstallOutcome::refused;
  }

  std::variant<Offered, Refusal> take() {
    // The state folder is readable (the console reads the failed versions); what it keeps is root's.
    if (!folderWithMode(s_.state, 0755) || !folderWithMode(kept_, 0700))
      return Refusal{"cannot make the installer's folders in " + s_.state.string()};
    std::error_code ec;
    // Leftovers of an earlier run go first, so no old file can mix with this request.
    fs::remove_all(work_, ec);
    if (!folderWithMode(work_, 0700)) return Refusal{"cannot make " + work_.string()};
    Offered offered;
    struct Item {
      std::string_view name;
      std::string* into;
      std::uint64_t limit;
    };
    for (const Item item : {Item{update::spoolPackage, &offered.package, s_.maxPackageBytes},
                            Item{update::spoolSignature, &offered.signature, 64 * 1024},
                            Item{update::spoolVersion, &offered.version, 256}}) {
      auto bytes = takeFromSpool(s_.spool / item.name, item.limit);
      if (auto* refusal = std::get_if<Refusal>(&bytes)) return *refusal;
      *item.into = std::move(std::get<std::string>(bytes));
      // The root-owned copy; the checks below read the bytes that were copied.
      if (!writeRootFile(work_ / item.name, *item.into, 0600)) return Refusal{"cannot copy " + std::string(item.name)};
    }
    offered.version = firstLine(offered.version);
    return offered;
  }

  // The order matters: the signature is verified before anything is unpacked or handed to
  // dpkg-deb. It covers the package bytes, not the version handed over; that text is tied to the
  // package only when it is compared with the .deb's own Version field. That comparison also makes
  // the earlier look at the failed versions hold for the .deb itself.
  std::variant<Checked, Refusal> check(const Offered& offered) {
    const auto config = readConfigFile(s_.configFile);
    std::string key;
    // The loop does not stop at the first match, so the last entry with this name wins.
    for (const auto& [variable, value] : config.values)
      if (variable == "VELMORK_UPDATER_PUBKEY") key = value;
    if (key.empty()) return Refusal{"no updater_pubkey in " + s_.configFile.string()};
    if (auto error = update::verifyPackageSignature(offered.package, key, offered.signature))
      return Refusal{"signature: " + *error};
    // The version becomes part of a file name in keptDeb and a line of the failed list, so "1.2/x"
    // or one with a blank must end here. A colon is refused too, and with it a Debian epoch such
    // as "1:2.0".
    if (!update::parseVersion(offered.version) ||
        offered.version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-~") !=
            std::string::npos)
      return Refusal{"the version handed over is not a version: " + offered.version};
    const auto failed = update::readFailedVersions(s_.state / update::failedVersionsFile);
    if (std::find(failed.begin(), failed.end(), offered.version) != failed.end())
      return Refusal{offered.version + " failed on this station before"};

    auto extracted = update::extractPackage(offered.package, work_);
    if (auto* failure = std::get_if<update::ExtractFailure>(&extracted)) return Refusal{failure->error};
    const auto files = update::listFolder(std::get<fs::path>(extracted));
    // The first .deb in listFolder's order is the one checked and installed; further ones are
    // ignored.
    const auto deb = std::find_if(files.begin(), files.end(), [](const fs::path& f) { return f.extension() == ".deb"; });
    if (deb == files.end()) return Refusal{"the package holds no .deb"};

    std::string name, version;
    // Inside the class, `run` means the member function, so the free one needs its full name.
    if (::velmork::installer::run({"dpkg-deb", "--field", deb->string(), "Package"}, &name) != 0 ||
        ::velmork::installer::run({"dpkg-deb", "--field", deb->string(), "Version"}, &version) != 0)
      return Refusal{deb->filename().string() + " is not a Debian package"};
    name = firstLine(name);
    version = firstLine(version);
    if (name != s_.packageName)
      return Refusal{deb->filename().string() + " is the package " + name + ", not " + s_.packageName};
    if (version != offered.version)
      return Refusal{deb->filename().string() + " is version " + version + ", the manifest offered " + offered.version};

    Checked checked{version, installedVersion(), *deb};
    // dpkg exits with 0 only when the relation holds, in Debian's order: 1.10 is greater than 1.9,
    // and 1.0~rc1 is less than 1.0. An equal version is refused, and so is a comparison that could
    // not run. A first installation skips it.
    if (checked.installed &&
        ::velmork::installer::run({"dpkg", "--compare-versions", version, "gt", *checked.installed}) != 0)
      return Refusal{version + " is not newer than the installed " + *checked.installed};
    return checked;
  }

  std::optional<std::string> installedVersion() {
    std::string out;
    if (::velmork::installer::run(
            with(s_.queryCommand, {"--show", "--showformat=${db:Status-Status} ${Version}", s_.packageName}), &out) != 0)
      return std::nullopt;
    out = firstLine(out);
    // "installed 1.4.0" passes and loses its first ten characters, leaving "1.4.0". A removed
    // package with its configuration left reads "config-files 1.4.0" and counts as not installed.
    if (out.rfind("installed ", 0) != 0) return std::nullopt;
    return out.substr(10);
  }

  fs::path keptDeb(const std::string& version) const { return kept_ / (s_.packageName + "_" + version + ".deb"); }

  // The installed version's .deb: the one this service installed, else apt's cached copy.
  std::optional<fs::path> previousPackage(const std::string& version) {
    std::error_code ec;
    if (fs::is_regular_file(keptDeb(version), ec)) return keptDeb(version);
    // With the error code given, an unreadable or missing cache folder yields no entries instead
    // of throwing.
    for (const auto& entry : fs::directory_iterator(s_.aptCache, ec)) {
      const std::string file = entry.path().filename().string();
      // The closing underscore keeps 1.4 from matching 1.4.1: "velmork_1.4_" is no prefix of
      // "velmork_1.4.1_amd64.deb".
      const std::string prefix = s_.packageName + "_" + version + "_";
      if (file.rfind(prefix, 0) == 0 && entry.path().extension() == ".deb" && entry.is_regular_file(ec)) {
        // Copied into the kept folder, so the rollback no longer depends on apt's cache.
        fs::copy_file(entry.path(), keptDeb(version), fs::copy_options::overwrite_existing, ec);
        if (!ec) return keptDeb(version);
      }
    }
    return std::nullopt;
  }

  bool installDeb(const fs::path& deb) { return ::velmork::installer::run(with(s_.installCommand, {deb.string()})) == 0; }

  void restartKiosk() {
    // An empty reset command skips this step, and its result is ignored. A failed restart only
    // warns, because watch judges a new version by its health lines.
    if (!s_.resetCommand.empty()) ::velmork::installer::run(s_.resetCommand);
    if (::velmork::installer::run(s_.restartCommand) != 0) log::warn("installer: the kiosk's restart command failed");
  }

  // Whether `version` came up (a "ready" line after `since`) and stayed up (fewer than the
  // limit of starts after the first); the reason when it did not.
  std::optional<std::string> watch(const std::string& version, std::int64_t since) {
    // Both deadlines count from `since`: by default ready is due after 90 s and the watch ends
    // after 300 s.
    const std::int64_t readyBy = since + s_.readyTimeoutMs;
    const std::int64_t watchEnd = since + s_.watchMs;
    for (;;) {
      int starts = 0;
      bool ready = false;
      // The file is read afresh on each pass, so the counts start from zero every time.
      for (const auto& line : update::readHealth(s_.health)) {
        if (line.timeMs < since || line.version != version) continue;
        // With a limit of 3, three starts pass (3 - 1 = 2) and the fourth fails the version (4 - 1
        // = 3), even if it had reported ready.
        if (line.kind == "start") ++starts;
        else ready = true;
      }
      // The restart itself is one start; each further one followed an end of the console.
      if (starts - 1 >= s_.failureLimit)
        return version + " failed " + std::to_string(starts - 1) + " times within " +
               std::to_string(s_.watchMs / 1000) + " s";
      const std::int64_t now = nowMs();
      if (!ready && now >= readyBy)
        return version + " did not report ready within " + std::to_string(s_.readyTimeoutMs / 1000) + " s";
      // Ready alone does not end the watch: a console ready after 5 s is still watched to the end,
      // as it may yet fail repeatedly.
      if (ready && now >= watchEnd) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(s_.pollMs));
    }
  }

  // Rewrites the whole list with the version added. check has already refused listed versions, so
  // none is added twice. A failed write is only logged, so that the rollback still goes ahead.
  void recordFailed(const std::string& version) {
    auto failed = update::readFailedVersions(s_.state / update::failedVersionsFile);
    failed.push_back(version);
    std::string text;
    for (const auto& v : failed) text += v + "\n";
    if (!writeRootFile(s_.state / update::failedVersionsFile, text, 0644))
      log::error("installer: cannot record the failed version " + version);
  }

  InstallOutcome install(const Checked& c) {
    // Looked up before anything is installed. It stays empty for a first installation as well as
    // when no .deb is found, and a failure then ends as broken.
    std::optional<fs::path> previous;
    if (c.installed) {
      previous = previousPackage(*c.installed);
      if (!previous)
        log::warn("installer: no .deb of the installed " + *c.installed + " is kept in " + kept_.string() +
                  "; a failure of " + c.version + " cannot be taken back");
    }
    // The kept copy is what gets installed: from now on it is the version a later update returns to.
    std::error_code ec;
    fs::copy_file(c.deb, keptDeb(c.version), fs::copy_options::overwrite_existing, ec);
    if (ec) return refuse("cannot keep " + c.deb.string() + ": " + ec.message());
    log::info("installer: installing " + s_.packageName + " " + c.version +
              (c.installed ? " over " + *c.installed : std::string()));
    // A failed install command and a failed watch both fill this and share the way back below,
    // since a failed installation may have changed the system too.
    std::optional<std::string> failure;
    if (!installDeb(keptDeb(c.version))) {
      failure = "the installation of " + c.version + " failed";
    } else {
      // The 90 s are the new console's own: however long apt took, they start with the restart.
      const std::int64_t since = nowMs();
      // `since` is taken before the restart, so the new console's first start line cannot fall
      // before it and be missed.
      restartKiosk();
      failure = watch(c.version, since);
    }
    if (!failure) {
      log::info("installer: " + s_.packageName + " " + c.version + " is installed and running");
      // What a later update returns to is this version; older ones are no longer needed.
      for (const auto& entry : fs::directory_iterator(kept_, ec))
        if (entry.path() != keptDeb(c.version)) fs::remove(entry.path(), ec);
      return InstallOutcome::installed;
    }
    log::error("installer: " + *failure);
    // Recorded before going back, so the version stays barred even if the rollback fails or is
    // interrupted.
    recordFailed(c.version);
    fs::remove(keptDeb(c.version), ec);
    if (!previous) {
      log::error("installer: " + c.version + " is recorded as failed; nothing kept to go back to");
      return InstallOutcome::broken;
    }
    log::warn("installer: going back from " + c.version + " to the kept " + *c.installed + " (a downgrade)");
    // `previous` is set only when `c.installed` is, so both can be dereferenced here. The default
    // install command allows the downgrade.
    if (!installDeb(*previous)) {
      log::error("installer: the kept " + *c.installed + " could not be installed again");
      return InstallOutcome::broken;
    }
    restartKiosk();
    log::warn("installer: " + *c.installed + " is installed again; " + c.version +
              " is recorded as failed and will not be offered again");
    return InstallOutcome::rolledBack;
  }

  // A reference, not a copy: the settings must outlive the Installer, as they do in runInstaller.
  const InstallerSettings& s_;
  fs::path kept_, work_;
};

// Plain digits only, so a sign, a blank or an empty text fails and leaves `into` unchanged. Twelve
// digits at most keep stoll within 64 bits.
bool parseMs(const std::string& text, std::int64_t& into) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) return false;
  into = std::stoll(text);
  return true;
}

}  // namespace

std::variant<InstallerSettings, std::string> parseInstallerOptions(const std::vector<std::string>& arguments) {
  InstallerSettings s;
  for (const std::string& argument : arguments) {
    // Splits at the first equals sign: "--spool=/a=b" has it at 7, giving the name "spool" and the
    // value "/a=b".
    const auto equals = argument.find('=');
    if (argument.rfind("--", 0) != 0 || equals == std::string::npos) return "not an option --name=value: " + argument;
    const std::string name = argument.substr(2, equals - 2);
    const std::string value = argument.substr(equals + 1);
    std::int64_t number = 0;
    // A bad number makes its branch false and falls through to the error at the end. An option
    // given twice keeps its last value.
    if (name == "config") s.configFile = value;
    else if (name == "spool") s.spool = value;
    else if (name == "state") s.state = value;
    else if (name == "health") s.health = value;
    else if (name == "apt-cache") s.aptCache = value;
    else if (name == "package") s.packageName = value;
    else if (name == "install-command") s.installCommand = update::splitCommand(value);
    else if (name == "query-command") s.queryCommand = update::splitCommand(value);
    else if (name == "restart-command") s.restartCommand = update::splitCommand(value);
    else if (name == "reset-command") s.resetCommand = update::splitCommand(value);
    else if (name == "ready-timeout-ms" && parseMs(value, number)) s.readyTimeoutMs = number;
    else if (name == "watch-ms" && parseMs(value, number)) s.watchMs = number;
    else if (name == "poll-ms" && parseMs(value, number)) s.pollMs = std::max<std::int64_t>(1, number);
    else if (name == "failure-limit" && parseMs(value, number) && number > 0) s.failureLimit = static_cast<int>(number);
    else return "unknown option or bad value: " + argument;
  }
  // With an empty install command the .deb's own path would become the program to run. The restart
  // and reset commands may be empty.
  if (s.installCommand.empty() || s.queryCommand.empty()) return "the install and query commands must not be empty";
  return s;
}

InstallOutcome runInstaller(const InstallerSettings& settings) { return Installer(settings).run(); }

}  // namespace velmork::installer
