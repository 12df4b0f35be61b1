// One run of the console's upload path for bench/cloud/outbox-kill.mjs: the real local state
// (SQLite in --state), the real outbox, request layer and HTTP client against velmork-cloud-dev.
// It sends what an earlier run left, then plan closes numbered --first.. (one after another,
// each once the previous attempt ended), and ends when nothing waits. "kept N" on stdout says
// that close N is in the stored outbox; the script kills this process at any moment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloud/beast_http_client.hpp"
#include "cloud/cloud_api.hpp"
#include "cloud/cloud_outbox.hpp"
#include "core/asio_loop.hpp"
#include "core/local_state.hpp"
#include "core/sqlite_key_value_store.hpp"

namespace {

struct NoToasts final : velmork::ToastSink {
  void showToast(std::string_view) override {}
};

const char* option(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmork;
  const std::string cloud = option(argc, argv, "--cloud", "http://127.0.0.1:7500");
  const std::string stateDir = option(argc, argv, "--state", "outbox-kill-state");
  const std::int64_t member = std::atoll(option(argc, argv, "--member", "27"));
  const std::string token = option(argc, argv, "--token", "");
  const std::int64_t plan = std::atoll(option(argc, argv, "--plan", "1"));
  const long first = std::atol(option(argc, argv, "--first", "0"));
  const long count = std::atol(option(argc, argv, "--count", "0"));

  ensurePrivateDirectory(stateDir);
  auto store = SqliteKeyValueStore::open(std::filesystem::path(stateDir) / "local-state.db");
  if (!store) return 2;
  LocalState state(*store, std::nullopt);
  if (state.getUserId() != member || state.getToken() != token) {
    state.setLoginSession(token, 0, Json{{"userId", member}}, Json::object());
  }
  AsioLoop loop;
  auto http = makeBeastHttpClient(loop);
  NoToasts toasts;
  CloudClient client(loop, *http, state, toasts, cloud);
  CloudOutbox outbox(loop, client, state);
  outbox.start();

  long next = first;
  std::function<void()> sendNext = [&] {
    if (next >= first + count) return;
    const long n = next++;
    outbox.send(cloudcalls::trainingActionClose(member, plan, Json::array({{{"type", "count"}, {"seq", n}}})),
                [&](const CloudResult&) { loop.post(sendNext); });
    std::printf("kept %ld\n", n);
    std::fflush(stdout);
  };
  loop.post(sendNext);
  loop.interval(20, [&] {
    if (next >= first + count && outbox.waiting() == 0) loop.stop();
  });
  loop.run();
  return 0;
}
