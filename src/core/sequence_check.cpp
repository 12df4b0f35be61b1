/*
 * Claims an unbound object for the calling thread, or aborts on a mismatch.
 */
#include "core/sequence_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmork {

void SequenceCheck::checkSlow(const char* what) const noexcept {
  const std::thread::id here = std::this_thread::get_id();
  std::thread::id expected{};
  // A failed exchange loads the owner into `expected`, so the owner itself still passes.
  if (owner_.compare_exchange_strong(expected, here, std::memory_order_relaxed) || expected == here) return;
  std::fprintf(stderr, "velmork: %s used on a thread that does not run its loop\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace velmork
