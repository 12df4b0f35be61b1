#include "platform/linux/sound_server.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "platform/linux/tone_folder.hpp"

extern char** environ;

namespace velmork {
namespace {

// Runs a program with fixed arguments (no shell), optionally capturing its output.
// Returns its exit status, or -1 when it could not be started.
int run(const std::vector<std::string>& args, std::string* output = nullptr) {
  int pipeFds[2] = {-1, -1};
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!output) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing of the console beyond the three standard streams: not its sockets to the machine
  // and the page, not its database, not its lock (many are opened without close-on-exec).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) ::close(pipeFds[1]);
  if (spawned != 0) {
    if (output) ::close(pipeFds[0]);
    return -1;
  }
  if (output) {
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 150 ms, 880 Hz tone as 16-bit mono WAV.
void writeTone(const std::filesystem::path& file) {
  constexpr int rate = 22050;
  // Integer arithmetic: 22050 * 15 / 100 gives 3307 samples, so 6614 bytes of data and a RIFF size
  // of 6650.
  constexpr int samples = rate * 15 / 100;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  for (int i = 0; i < samples; ++i) {
    // The volume ramps over 400 samples (about 18 ms) at both ends, which avoids clicks: sample
    // 200 plays at half strength, sample 400 at full.
    const double fade = std::min(1.0, std::min(i, samples - i) / 400.0);
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * fade * std::sin(2 * M_PI * 880 * i / rate))));
  }
}

}  // namespace

SoundServer::SoundServer() {
  // The tone lives in a folder of its own under the system's temporary folder ($TMPDIR, else
  // /tmp); it goes with this object, so a console ended by a signal leaves nothing behind either.
  // What consoles that ended without their destructors left is cleared first.
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  if (const int removed = sweepLeftToneFolders(base); removed > 0) {
    log::info("sound: removed " + std::to_string(removed) + " tone folder(s) left by consoles that are gone");
  }
  if (const auto folder = makeToneFolder(base)) {
    // tone_ stays empty when no folder could be made, and beepNow then reports the beep as
    // unplayable.
    tone_ = *folder / "beep.wav";
    writeTone(tone_);
  }
  // Started last, because the worker reads tone_ without the lock.
  worker_ = std::thread([this] { work(); });
}

SoundServer::~SoundServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // Joined before the folder is removed, since the worker may still be playing the file.
  worker_.join();
  std::error_code ec;
  if (!tone_.empty()) std::filesystem::remove_all(tone_.parent_path(), ec);
}

void SoundServer::raiseVolumeTo(double level) {
  {
    std::lock_guard lock(mutex_);
    if (unavailable_) return;
    // Waiting requests merge into the highest: 0.5 followed by 0.8 becomes one raise to 0.8.
    raiseWanted_ = std::max(raiseWanted_, level);
  }
  wake_.notify_one();
}

void SoundServer::beep() {
  {
    std::lock_guard lock(mutex_);
    if (unavailable_) return;
    beepWanted_ = true;
  }
  wake_.notify_one();
}

void SoundServer::speak(std::string text, std::string language) {
  {
    std::lock_guard lock(mutex_);
    if (unavailable_ || speechUnavailable_) return;
    speechWanted_.emplace(std::move(text), std::move(language));
  }
  wake_.notify_one();
}

void SoundServer::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || beepWanted_ || raiseWanted_ > 0 || speechWanted_; });
    if (stopping_) return;
    const double raise = raiseWanted_;
    const bool beepNow = beepWanted_;
    raiseWanted_ = 0;
    beepWanted_ = false;
    // Speech waits while a volume change or a beep is to come: they go first, and the loop
    // comes back for it.
    std::optional<std::pair<std::string, std::string>> speech;
    if (raise <= 0 && !beepNow) speech = std::exchange(speechWanted_, std::nullopt);
    lock.unlock();
    // Volume first, so the beep is heard at the raised level.
    if (raise > 0) raiseNow(raise);
    if (beepNow) this->beepNow();
    if (speech) speakNow(speech->first, speech->second);
    lock.lock();
  }
}

void SoundServer::speakNow(const std::string& text, const std::string& language) {
  if (tone_.empty()) return;
  const std::filesystem::path speech = tone_.parent_path() / "speech.wav";
  // Mandarin for the Chinese screen; the texts are the catalogue's, passed as one argument.
  if (run({"espeak-ng", "-v", language == "zh" ? "cmn" : "en", "-w", speech.string(), text}) != 0) {
    std::lock_guard lock(mutex_);
    if (!speechUnavailable_) log::warn("sound: espeak-ng cannot speak; spoken cues stay silent");
    speechUnavailable_ = true;
    return;
  }
  {
    // A beep asked for while the speech was being made wins: the speech is not played.
    std::lock_guard lock(mutex_);
    if (beepWanted_ || stopping_) return;
  }
  run({"paplay", speech.string()});
}

void SoundServer::raiseNow(double level) {
  std::string output;
  if (run({"pactl", "get-sink-volume", "@DEFAULT_SINK@"}, &output) != 0) {
    std::lock_guard lock(mutex_);
    if (!unavailable_) log::warn("sound: no sound server answers; alarms stay silent");
    unavailable_ = true;
    return;
  }
  static const std::regex percent(R"((\d+)%)");
  std::smatch match;
  const int wanted = static_cast<int>(std::lround(level * 100));
  // Compares the first percentage in the output. For level 0.8, wanted is 80: "85%" returns here,
  // "40%" goes on to set 80%. Output without a percentage also leads to setting the volume.
  if (std::regex_search(output, match, percent) && std::stoi(match[1]) >= wanted) return;
  run({"pactl", "set-sink-volume", "@DEFAULT_SINK@", std::to_string(wanted) + "%"});
}

void SoundServer::beepNow() {
  if (tone_.empty() || run({"paplay", tone_.string()}) != 0) {
    std::lock_guard lock(mutex_);
    if (!unavailable_) log::warn("sound: cannot play the alarm beep; alarms stay silent");
    unavailable_ = true;
  }
}

}  // namespace velmork
