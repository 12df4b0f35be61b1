#pragma once
// Platform services for tests: they record what the console asked for.
#include <functional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/keep_awake.hpp"
#include "platform/sound.hpp"

namespace velmork {

class FakeSound final : public Sound {
 public:
  void raiseVolumeTo(double level) override { raisedTo.push_back(level); }
  void beep() override { ++beeps; }
  void speak(std::string text, std::string language) override { spoken.push_back(language + ":" + text); }
  std::vector<double> raisedTo;
  int beeps = 0;
  std::vector<std::string> spoken;  // "language:text", in order
};

// Answers every write at once with `succeed`, unless `holdAnswers` keeps the answers for later.
class FakeClipboard final : public Clipboard {
 public:
  void writeText(std::string text, std::function<void(bool ok)> done) override {
    written.push_back(std::move(text));
    if (holdAnswers) held.push_back(std::move(done));
    else done(succeed);
  }
  std::vector<std::string> written;
  bool succeed = true;
  bool holdAnswers = false;
  std::vector<std::function<void(bool)>> held;
};

class FakeKeepAwake final : public KeepAwake {
 public:
  void setKeepScreenOn(bool on) override { calls.push_back(on); }
  std::vector<bool> calls;
};

}  // namespace velmork
