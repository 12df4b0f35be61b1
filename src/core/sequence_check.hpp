#pragma once
// Debug builds: a loop-bound object is used only on the thread that runs its loop. The console's
// objects are built on the main thread and then handed to the console thread (the window), so the
// check binds to the first thread that uses it after construction or a hand-off (`detach`), and
// the loop binds it to the thread that runs it. A use from any other thread aborts with the
// object's name, where a race would otherwise corrupt it silently. Release builds check nothing;
// the member is the same size in both, so objects look alike to every translation unit.
//
// Where two threads are real: the window backend's main thread (GTK) reaches the console only
// through `Loop::post`, which is the one entry that is not checked, and the updater's pool does
// the same.
#include <atomic>
#include <thread>

namespace velmork {

class SequenceCheck {
 public:
  // `what` names the object in the message (a string literal).
  void check(const char* what) const noexcept {
#ifndef NDEBUG
    checkSlow(what);
#else
    (void)what;
#endif
  }
  // The next use binds anew: the object is handed to another thread.
  void detach() noexcept { owner_.store(std::thread::id{}, std::memory_order_relaxed); }
  // Binds to the calling thread now.
  void bindHere() noexcept { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }

 private:
  void checkSlow(const char* what) const noexcept;
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace velmork
