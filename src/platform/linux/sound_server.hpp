#pragma once
// Sound through the desktop's sound server (PulseAudio, or PipeWire with its PulseAudio
// interface) using its command-line tools. Requests are handed to one worker thread and
// coalesced: a beep asked for while one is still waiting to play is the same beep.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/sound.hpp"

namespace velmork {

class SoundServer final : public Sound {
 public:
  SoundServer();
  ~SoundServer() override;

  void raiseVolumeTo(double level) override;
  void beep() override;

 private:
  void work();
  void raiseNow(double level);
  void beepNow();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool beepWanted_ = false;
  double raiseWanted_ = 0;  // 0: nothing asked
  bool unavailable_ = false;
  std::filesystem::path tone_;
  std::thread worker_;
};

}  // namespace velmork
