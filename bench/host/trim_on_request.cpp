// Preloaded into the console by bench/process-figures.mjs --trim (not shipped): a thread that,
// when the file "<VELMORK_TRIM_DIR>/<pid>" appears, has the C allocator give back the free
// memory it keeps (malloc_trim) and removes the file. The web process inherits it and answers
// for its own pid. How much of a process's memory is freed memory and not live, measured
// without a debugger (which cannot call into a process on every machine).
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct TrimOnRequest {
  TrimOnRequest() {
    const char* folder = std::getenv("VELMORK_TRIM_DIR");
    if (!folder) return;
    std::thread([file = std::string(folder) + "/" + std::to_string(getpid())] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (access(file.c_str(), F_OK) != 0) continue;
        malloc_trim(0);
        unlink(file.c_str());
      }
    }).detach();
  }
} trimOnRequest;

}  // namespace
