#pragma once
// Sound through the desktop's sound server (PulseAudio, or PipeWire with its PulseAudio
// interface) using its command-line tools. Requests are handed to one worker thread and
// coalesced: a beep asked for while one is still waiting to play is the same beep. Speech is
// made by Debian's espeak-ng into a WAV beside the tone and played the same way.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include "platform/sound.hpp"

namespace velmork {

class SoundServer final : public Sound {
 public:
  SoundServer();
  ~SoundServer() override;

  void raiseVolumeTo(double level) override;
  void beep() override;
  void speak(std::string text, std::string language) override;

 private:
  void work();
  void raiseNow(double level);
  void beepNow();
  void speakNow(const std::string& text, const std::string& language);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool beepWanted_ = false;
  double raiseWanted_ = 0;  // 0: nothing asked
  std::optional<std::pair<std::string, std::string>> speechWanted_;  // text, language
  bool unavailable_ = false;
  bool speechUnavailable_ = false;
  std::filesystem::path tone_;
  std::thread worker_;
};

}  // namespace velmork
