// The sound server's two programs, pactl and paplay, as stand-ins on PATH that write down how
// they were called: what the console asks of the desktop's sound server, in which order, and
// what it does when there is none.
#include "platform/linux/sound_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"

namespace velmork {
namespace {

namespace fs = std::filesystem;

// A folder with stand-in programs put first on PATH, and TMPDIR pointed into it, for one test.
class SoundPrograms {
 public:
  // `pactlAnswers`: whether pactl finds a sound server (exit 0) or not (exit 1).
  explicit SoundPrograms(bool pactlAnswers, int volumePercent = 50, bool espeakWorks = true)
      : folder_(fs::path(::testing::TempDir()) / ("sound-" + std::to_string(::getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "bin");
    fs::create_directories(folder_ / "tmp");
    const std::string calls = (folder_ / "calls").string();
    write("pactl", "echo \"pactl $*\" >> '" + calls + "'\n" +
                       (pactlAnswers ? "[ \"$1\" = get-sink-volume ] && echo 'Volume: front-left: 32768 /  " +
                                           std::to_string(volumePercent) + "% / -18.06 dB'\nexit 0\n"
                                     : "exit 1\n"));
    // The tone's size as it was when it was played: the file must exist then.
    write("paplay", "echo \"paplay $(wc -c < \"$1\")\" >> '" + calls + "'\n");
    // Writes its arguments and, as the real one does with -w, a WAV of 4 + 44 bytes.
    write("espeak-ng", "echo \"espeak-ng $1 $2 $3 $(basename \"$4\") $5\" >> '" + calls + "'\n" +
                           (espeakWorks ? "printf 'RIFF%44s' '' > \"$4\"\n" : "exit 1\n"));
    previousPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* tmp = std::getenv("TMPDIR");
    previousTmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("PATH", ((folder_ / "bin").string() + ":" + previousPath_).c_str(), 1);
    ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
  }
  ~SoundPrograms() {
    ::setenv("PATH", previousPath_.c_str(), 1);
    if (previousTmp_) ::setenv("TMPDIR", previousTmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(folder_);
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ / "calls");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The programs run on the sound server's own thread: waits (bounded) until `count` calls.
  std::vector<std::string> waitForCalls(std::size_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls().size() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return calls();
  }
  fs::path tmp() const { return folder_ / "tmp"; }

 private:
  void write(const std::string& name, const std::string& body) {
    const fs::path file = folder_ / "bin" / name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    ::chmod(file.c_str(), 0755);
  }

  fs::path folder_;
  std::string previousPath_;
  std::optional<std::string> previousTmp_;
};

TEST(SoundServer, RaisesTheVolumeOnlyUpwardsThenPlaysTheToneAtThatLevel) {
  SoundPrograms programs(true, 50);
  {
    SoundServer sound;
    sound.raiseVolumeTo(0.8);
    EXPECT_EQ(programs.waitForCalls(2), (std::vector<std::string>{"pactl get-sink-volume @DEFAULT_SINK@",
                                                                  "pactl set-sink-volume @DEFAULT_SINK@ 80%"}));
    // Already louder than asked (the stand-in keeps saying 50 %): only looked at. Then the beep,
    // a 150 ms tone of 16-bit mono samples at 22050 Hz behind a 44-byte header.
    sound.raiseVolumeTo(0.3);
    sound.beep();
    EXPECT_EQ(programs.waitForCalls(4), (std::vector<std::string>{"pactl get-sink-volume @DEFAULT_SINK@",
                                                                  "pactl set-sink-volume @DEFAULT_SINK@ 80%",
                                                                  "pactl get-sink-volume @DEFAULT_SINK@",
                                                                  "paplay " + std::to_string(44 + 3307 * 2)}));
    EXPECT_FALSE(fs::is_empty(programs.tmp()));
  }
  EXPECT_TRUE(fs::is_empty(programs.tmp())) << "the tone's folder goes with the sound server";
}

TEST(SoundServer, SpeaksThroughEspeakInTheScreensLanguageAfterAnyBeep) {
  SoundPrograms programs(true, 90);
  {
    SoundServer sound;
    sound.speak("3, target reached", "en");
    EXPECT_EQ(programs.waitForCalls(2), (std::vector<std::string>{"espeak-ng -v en -w speech.wav 3, target reached",
                                                                  "paplay 48"}));
    sound.speak("4", "zh");
    EXPECT_EQ(programs.waitForCalls(4).at(2), "espeak-ng -v cmn -w speech.wav 4");
    // Asked together, the beep goes first.
    sound.beep();
    sound.speak("5", "zh");
    const auto calls = programs.waitForCalls(6);
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls.at(4), "paplay " + std::to_string(44 + 3307 * 2));
  }
}

TEST(SoundServer, WithoutEspeakSpeechIsSilentAndSaidOnce) {
  SoundPrograms programs(true, 90, false);
  std::mutex mutex;
  std::vector<std::string> warnings;
  const auto previous = log::setSink([&](log::Level level, std::string_view line) {
    std::lock_guard lock(mutex);
    if (level == log::Level::warn) warnings.emplace_back(line);
  });
  {
    SoundServer sound;
    sound.speak("1", "en");
    programs.waitForCalls(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool said = false; !said && std::chrono::steady_clock::now() < end;) {
      {
        std::lock_guard lock(mutex);
        said = !warnings.empty();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sound.speak("2", "en");
    sound.beep();  // the alarm's beep still plays
    programs.waitForCalls(2);
  }
  log::setSink(previous);
  EXPECT_EQ(warnings, (std::vector<std::string>{"sound: espeak-ng cannot speak; spoken cues stay silent"}));
  EXPECT_EQ(programs.calls(), (std::vector<std::string>{"espeak-ng -v en -w speech.wav 1",
                                                        "paplay " + std::to_string(44 + 3307 * 2)}));
}

TEST(SoundServer, WithoutASoundServerItSaysSoOnceAndAsksNoMore) {
  SoundPrograms programs(false);
  std::mutex mutex;
  std::vector<std::string> warnings;
  const auto previous = log::setSink([&](log::Level level, std::string_view line) {
    std::lock_guard lock(mutex);
    if (level == log::Level::warn) warnings.emplace_back(line);
  });
  {
    SoundServer sound;
    sound.raiseVolumeTo(0.8);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool said = false; !said && std::chrono::steady_clock::now() < end;) {
      {
        std::lock_guard lock(mutex);
        said = !warnings.empty();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sound.beep();
    sound.raiseVolumeTo(1.0);
  }
  log::setSink(previous);
  EXPECT_EQ(warnings, (std::vector<std::string>{"sound: no sound server answers; alarms stay silent"}));
  EXPECT_EQ(programs.calls(), (std::vector<std::string>{"pactl get-sink-volume @DEFAULT_SINK@"}));
}

}  // namespace
}  // namespace velmork
