// The link's real WebSocket transport against the machine simulator, over loopback.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "core/asio_loop.hpp"
#include "core/key_value_store.hpp"
#include "core/local_state.hpp"
#include "core/log.hpp"
#include "link/beast_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "link/machine_messages.hpp"
#include "sim_server.hpp"

namespace velmork {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The simulator on a thread of its own, as a separate program would be.
class SimulatorThread {
 public:
  enum class Start { now, later };
  // Port 0 lets the system pick a free port, which port() gives afterwards. The server is started
  // or bound here, before the thread exists, so a failure reaches the test as an exception and
  // leaves no running thread behind.
  explicit SimulatorThread(std::uint16_t port = 0, sim::MachineOptions options = testOptions(),
                           Start start = Start::now) {
    server_ = std::make_unique<sim::SimServer>(loop_, options, port, 0);
    std::string error;
    if (!(start == Start::now ? server_->start(error) : server_->bind(error))) throw std::runtime_error("simulator: " + error);
    // Started last: up to here the constructing thread alone touches the server; from here on its
    // work runs on the loop's thread.
    thread_ = std::thread([this] { loop_.run(); });
  }
  // A simulator made with Start::later holds its ports and refuses connections until this.
  void start() {
    // The server is started on its own loop's thread and the outcome comes back through the
    // promise, where an empty text means success. The posted function may refer to locals because
    // get() blocks until it has set the value.
    std::promise<std::string> started;
    loop_.post([&] {
      std::string error;
      started.set_value(server_->start(error) ? std::string() : error);
    });
    const std::string error = started.get_future().get();
    if (!error.empty()) throw std::runtime_error("simulator: " + error);
  }
  // The order matters: the server is stopped on its loop's thread while that loop still runs, and
  // only then is the loop stopped and the thread joined. With the loop stopped first, the posted
  // function might not run and the wait would not end.
  ~SimulatorThread() {
    std::promise<void> stopped;
    loop_.post([&] {
      server_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    loop_.stop();
    thread_.join();
  }
  // Base settings for the tests: 100 frames a second is one each 10 ms, the fixed seed keeps runs
  // alike, and a calibration of 100 ms keeps the start exchange well inside its timeouts.
  static sim::MachineOptions testOptions() {
    sim::MachineOptions options;
    options.rate = 100;
    options.seed = 7;
    options.calibrationMs = 100;
    return options;
  }
  std::uint16_t port() const { return server_->port(); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/ipad"; }

  // A command over the control channel, as a test script or the demo sends it.
  Json control(const std::string& target) {
    // Blocking calls on a context of their own: the test's thread waits for the answer, while the
    // simulator answers from its thread. The console's loop stands still meanwhile. A body that is
    // not JSON gives a default Json.
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->controlPort()));
    // The 11 is Beast's way of writing HTTP/1.1.
    http::request<http::empty_body> request(http::verb::post, "/control/" + target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return parseJson(response.body()).value_or(Json());
  }

  // Messages the console sent, by dataType, as the simulator received them.
  std::vector<Json> consoleMessages(const std::string& dataType) {
    std::vector<Json> found;
    const Json traffic = control("traffic");
    // Each entry carries the console's message as text, so it is parsed a second time here. Texts
    // that do not parse are passed over, and the order of the traffic is kept.
    for (const auto& entry : field(traffic, "messages")) {
      auto message = parseJson(entry["text"].get<std::string>());
      if (message && dataTypeOf(*message) == dataType) found.push_back(*message);
    }
    return found;
  }

 private:
  // The server is built on the loop, so the loop is declared first and destroyed after it.
  AsioLoop loop_;
  std::unique_ptr<sim::SimServer> server_;
  std::thread thread_;
};

// The console's side of the link, with the real transport and its key values in memory. The
// fixture gives the loop no thread: it moves on while runUntil runs it on the test's thread, so
// the test can read `received` between runs without a lock.
class LinkOverLoopback : public ::testing::Test {
 protected:
  void connectTo(const std::string& url) {
    link = std::make_unique<MachineLink>(loop, transport, store, state, MachineLink::consoleOptions(url));
    link->onMsg([this](const Json& message, MachineLink&) { received.push_back(message); });
  }
  // Runs the console loop until `done` holds or `timeoutMs` pass.
  bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    // The condition is looked at before the clock, so one that already holds returns true without
    // running the loop. Otherwise the loop runs in slices of 5 ms between looks. A condition that
    // is always false turns this into a plain wait with the loop running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      loop.context().run_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The newest message of the type, or null. The pointer goes into `received`, so it must be used
  // before the loop runs again or the list is cleared: a push_back may move the elements.
  const Json* lastOf(const std::string& dataType) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if (dataTypeOf(*it) == dataType) return &*it;
    }
    return nullptr;
  }
  std::size_t countOf(const std::string& dataType) const {
    std::size_t count = 0;
    for (const auto& message : received) count += dataTypeOf(message) == dataType;
    return count;
  }
  bool connected() const { return link->isconnect() && store.global().getSocketStatus() == "success"; }

  // The link is built from the loop, the transport, the store and the state, so it is declared
  // after them and destroyed before them.
  AsioLoop loop;
  BeastMachineTransport transport{loop};
  LiveStore store;
  MemoryKeyValueStore keyValues;
  LocalState state{keyValues, std::nullopt};
  std::unique_ptr<MachineLink> link;
  std::vector<Json> received;
};

SettingsRecord calibratingSettings() {
  SettingsRecord setting;
  setting.startIn = 300;
  setting.startOut = 1000;
  setting.startPositionFlag = true;
  return setting;
}

TEST_F(LinkOverLoopback, StartExchangeWithCalibrationLiveDataAndEnd) {
  SimulatorThread simulator;
  // Set before the link connects: the messages checked further down must carry this userId, though
  // the calls that build them do not pass it.
  state.setUserInfo({{"userId", 31}});
  connectTo(simulator.url());
  ASSERT_TRUE(runUntil([&] { return connected(); }, 3000));

  ParameterRecord rule;
  rule.code = 2;
  rule.powerIn = 15;
  rule.powerOut = 15;
  link->nsend(machine::startTraining(rule, ParameterOrder::modeStart, 16, calibratingSettings()));
  // The home screen's part of the exchange: answer the two measured starting points.
  std::vector<std::string> results;
  // Used as runUntil's condition, but it also answers: `results` holds one entry for each
  // startTraining reply already handled, so each is answered once however often the condition is
  // looked at. The outer loop catches up when several replies came in one slice.
  auto startReplies = [&] {
    while (results.size() < countOf("startTraining")) {
      std::size_t seen = 0;
      for (const auto& message : received) {
        // Skips the replies already handled. With two results stored and a third reply in, `seen`
        // is 0 and 1 for the first two, which are skipped, and 2 for the third, which is handled.
        // Messages of other types do not raise `seen`.
        if (dataTypeOf(message) != "startTraining" || seen++ < results.size()) continue;
        const auto reply = readStartTrainingReply(message);
        results.push_back(reply->result);
        if (reply->result == "setStartInEnd") link->nsend(machine::setStartInEnd(reply->rawData));
        if (reply->result == "setStartOutEnd") link->nsend(machine::setStartOutEnd(reply->rawData));
        break;
      }
    }
    return !results.empty() && results.back() == "success";
  };
  ASSERT_TRUE(runUntil(startReplies, 5000));
  EXPECT_EQ(results, (std::vector<std::string>{"setStartIn", "setStartInEnd", "setStartOut", "setStartOutEnd", "success"}));
  const auto inEnd = simulator.consoleMessages("setStartInEnd");
  ASSERT_EQ(inEnd.size(), 1u);
  // Checks that the text begins this way, so the order of the keys counts too.
  EXPECT_EQ(toText(inEnd[0]).rfind(R"({"dataType":"setStartInEnd","data":)", 0), 0u);
  EXPECT_EQ(inEnd[0]["userId"], 31);
  const auto start = simulator.consoleMessages("startTraining");
  ASSERT_EQ(start.size(), 1u);
  // Compared as text, with userId added last, so the order of the keys must match as well as the
  // values.
  EXPECT_EQ(toText(start[0]), toText([&] {
              Json expected = machine::startTraining(rule, ParameterOrder::modeStart, 16, calibratingSettings());
              expected["userId"] = 31;
              return expected;
            }()));

  // The auto member trains: live samples with rising indexes, then a finished repetition.
  ASSERT_TRUE(runUntil([&] { return countOf("PlanInfo") >= 1; }, 6000));
  // Starting at -1 lets an index of 0 pass. Here the indexes need only rise; that none is missing
  // is checked in the test at 2000 frames a second.
  std::int64_t previous = -1;
  bool moved = false;
  for (const auto& message : received) {
    if (auto info = readStatusInfo(message)) {
      EXPECT_GT(info->dataIndex, previous);
      previous = info->dataIndex;
      moved = moved || info->rule.moving();
    }
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(store.global().time("StatusInfoTemp").has_value());
  EXPECT_EQ(store.global().planInfoTime()->countPlan, 1);
  auto plan = readPlanInfo(*lastOf("PlanInfo"));
  ASSERT_TRUE(plan);
  EXPECT_GT(plan->rule.maxPowerIn, 0);
  // Eccentric peaks travel as magnitudes, like the concentric ones.
  EXPECT_GT(plan->rule.maxPowerOut, 0);

  link->nsend(machine::stopTraining({}, GoalRecord{}));
  ASSERT_TRUE(runUntil([&] { return lastOf("stopTraining") != nullptr; }, 3000));
  EXPECT_EQ(readStopTrainingReply(*lastOf("stopTraining"))->rows.size(), 8u);
  link->nsend(machine::cancelStopTraining());

  // The first end is refused on command, the second ends the set without repetition 1.
  simulator.control("answer?exchange=end&result=failed");
  link->nsend(machine::closeTraining({1}, GoalRecord{}));
  ASSERT_TRUE(runUntil([&] { return lastOf("closeTraining") != nullptr; }, 3000));
  EXPECT_EQ(readCloseTrainingReply(*lastOf("closeTraining"))->result, "failed");
  // Without this, lastOf would find the refused reply at once and the next wait would end before
  // the second answer came.
  received.clear();
  link->nsend(machine::closeTraining({1}, GoalRecord{}));
  ASSERT_TRUE(runUntil([&] { return lastOf("closeTraining") != nullptr; }, 3000));
  const auto closed = readCloseTrainingReply(*lastOf("closeTraining"));
  EXPECT_EQ(closed->result, "success");
  ASSERT_EQ(closed->rows.size(), 8u);
  EXPECT_EQ(closed->rows[0].type, "power");
  EXPECT_EQ(closed->rows[7].type, "count");
  EXPECT_EQ(closed->rows[0].targetVal, 6500);
  const auto& diagnostics = link->monitorDataList().entries();
  EXPECT_EQ(diagnostics.back().type, "receiveSocket");
  EXPECT_EQ(diagnostics.back().url, "closeTraining");
}

// A fast machine (two frames each millisecond, sent in pairs): every frame arrives, once and in
// order.
TEST_F(LinkOverLoopback, AtTwoThousandFramesASecondEveryFrameArrivesInOrder) {
  sim::MachineOptions options = SimulatorThread::testOptions();
  options.rate = 2000;
  SimulatorThread simulator(0, options);
  connectTo(simulator.url());
  ASSERT_TRUE(runUntil([&] { return connected(); }, 3000));
  ASSERT_TRUE(runUntil([&] { return countOf("StatusInfo") >= 2000; }, 10000));
  std::vector<std::int64_t> indexes;
  for (const auto& message : received) {
    if (auto info = readStatusInfo(message)) indexes.push_back(info->dataIndex);
  }
  // A lost, repeated or swapped frame breaks the step of one. The first index is left open, so it
  // does not matter where in the stream the console joined.
  for (std::size_t i = 1; i < indexes.size(); ++i) ASSERT_EQ(indexes[i], indexes[i - 1] + 1) << "after frame " << i;
}

// Fast frames are read a few at a time; once they slow down, none is left waiting for the next.
TEST_F(LinkOverLoopback, FramesReadAFewAtATimeAreNotHeldBackOnceTheyComeSlowly) {
  sim::MachineOptions options = SimulatorThread::testOptions();
  options.rate = 2000;
  SimulatorThread simulator(0, options);
  bool gathering = false;
  // The change to reading in groups is seen through its log line, so the test listens to the log
  // and keeps the former sink to put it back.
  auto previous = log::setSink([&](log::Level, std::string_view line) {
    if (line.find("read a few at a time") != std::string_view::npos) gathering = true;
  });
  connectTo(simulator.url());
  ASSERT_TRUE(runUntil([&] { return connected(); }, 3000));
  EXPECT_TRUE(runUntil([&] { return gathering; }, 5000)) << "2000 frames a second are read one by one";
  // Stamping goes on before the rate drops, so the slow frames carry their sending time from the
  // first one.
  simulator.control("stamp?on=1");
  simulator.control("rate?hz=20");
  // How long each stamped frame took from the simulator to the console, once slow.
  std::vector<double> delaysMs;
  link->onMsg([&](const Json& message, MachineLink&) {
    const auto sentAt = readNumber(field(message, "sentAt"));
    if (!sentAt) return;
    // The wall clock, because the stamp comes from the simulator: both sides run on one machine
    // and share it. A steady clock's value could not be set against the stamp.
    const double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    delaysMs.push_back(now - *sentAt);
  });
  ASSERT_TRUE(runUntil([&] { return delaysMs.size() >= 10; }, 5000));
  log::setSink(std::move(previous));
  // Held back, a frame at 20 a second would wait for the seven or so behind it: 350 ms.
  for (std::size_t i = 0; i < delaysMs.size(); ++i) EXPECT_LT(delaysMs[i], 100.0) << "frame " << i;
}

TEST_F(LinkOverLoopback, AControllerStartedTwelveSecondsLateIsReachedWithinFiveSeconds) {
  // The controller's port is held from the start, refusing connections, so that nothing else
  // can take it in the twelve seconds.
  SimulatorThread simulator(0, SimulatorThread::testOptions(), SimulatorThread::Start::later);
  connectTo(simulator.url());
  EXPECT_FALSE(runUntil([&] { return connected(); }, 12000));
  EXPECT_EQ(store.global().getSocketStatus(), "onError");
  EXPECT_GE(link->InterValCount(), 1);

  simulator.start();
  const auto up = std::chrono::steady_clock::now();
  // The retry comes every 5 s, so a controller that starts just after a failed try waits almost
  // that long. The limit below leaves 200 ms more for connecting; the wait here is a little
  // longer, so that a small overrun is reported as a measured time.
  ASSERT_TRUE(runUntil([&] { return connected(); }, 5500));
  EXPECT_LE(std::chrono::steady_clock::now() - up, std::chrono::milliseconds(5200));
  EXPECT_TRUE(runUntil([&] { return countOf("StatusInfo") > 0; }, 1000)) << "a healthy link is never silent";
}

TEST_F(LinkOverLoopback, ADroppedConnectionIsRebuiltAndBadFramesDoNotHurt) {
  SimulatorThread simulator;
  connectTo(simulator.url());
  ASSERT_TRUE(runUntil([&] { return connected(); }, 3000));

  for (const char* kind : {"text", "array", "no-rule", "plan-no-rule", "wrong-types", "deep"}) {
    simulator.control(std::string("bad-frame?kind=") + kind);
  }
  // Asked for after the bad frames: its DeviceStatus coming in shows that the link still reads and
  // passes on messages.
  simulator.control("alarm?name=DoorOpened");
  ASSERT_TRUE(runUntil([&] { return lastOf("DeviceStatus") != nullptr; }, 2000));
  EXPECT_TRUE(connected());
  // Looks at what reached the handler: the frames that are no object, or have no rule where one is
  // due, must have been dropped before it.
  for (const auto& message : received) {
    EXPECT_TRUE(message.is_object());
    if (dataTypeOf(message) == "StatusInfo" || dataTypeOf(message) == "PlanInfo") {
      EXPECT_TRUE(field(message, "data").contains("rule"));
    }
  }
  EXPECT_EQ(readDeviceStatus(*lastOf("DeviceStatus"))->alarm[0].name, "DoorOpened");

  simulator.control("drop");
  ASSERT_TRUE(runUntil([&] { return !link->isconnect(); }, 2000));
  EXPECT_EQ(store.global().getSocketStatus(), "onError");
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return connected(); }, 6000));
  // The clock starts when the test notices the loss, slightly after the link's own 5 s began, so
  // 4.5 s is the lower limit.
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(4500)) << "one retry after 5 s";
  // One connection, not two: the rebuilt link must not stand beside the old one.
  EXPECT_EQ(simulator.control("state")["connections"], 1);

  // A silent controller sends nothing at all for the given time.
  simulator.control("silent?seconds=1");
  // Lets frames already on their way arrive before the list is cleared. This wait and the next
  // take 700 ms together, inside the second of silence.
  runUntil([] { return false; }, 100);
  received.clear();
  runUntil([] { return false; }, 600);
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(runUntil([&] { return countOf("StatusInfo") > 0; }, 2000));
}

// A controller that completes the handshake and then never reads: whatever the console queues
// stays queued until the connection is torn down.
TEST_F(LinkOverLoopback, FramesStillQueuedAtTeardownAreLoggedAsFailedSends) {
  // The acceptor listens from here on, so the console can connect even before the server's thread
  // calls accept. Port 0 again means a free one.
  asio::io_context serverContext;
  tcp::acceptor acceptor(serverContext, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::promise<void> finished;
  std::thread server([&] {
    beast::websocket::stream<tcp::socket> ws(acceptor.accept());
    ws.accept();
    // Keeps the socket open and unread until the test is done; leaving the function would close
    // it.
    finished.get_future().wait();
  });

  std::vector<std::string> failures;
  auto previous = log::setSink([&](log::Level, std::string_view line) {
    if (line.rfind("sendSocketMessage-fail", 0) == 0) failures.emplace_back(line);
  });
  bool opened = false;
  TransportEvents events;
  events.onOpen = [&] { opened = true; };
  std::string error;
  ASSERT_TRUE(transport.open("ws://127.0.0.1:" + std::to_string(port) + "/ipad", std::move(events), error));
  ASSERT_TRUE(runUntil([&] { return opened; }, 5000));

  // Far more than the socket buffers hold.
  const std::string frame(200 * 1024, 'x');
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(transport.send(frame, error));
  // First the loop gets time to write what the buffers take. After the close it runs once more so
  // that the failures are logged while the test's sink is still in place.
  runUntil([] { return false; }, 200);
  transport.close();
  runUntil([] { return false; }, 100);
  log::setSink(std::move(previous));
  // Releases the server's thread; without it the join would wait for ever.
  finished.set_value();
  server.join();

  ASSERT_FALSE(failures.empty());
  EXPECT_LT(failures.size(), 100u) << "some frames did go out";
  EXPECT_NE(failures[0].find("was not sent"), std::string::npos) << failures[0];
}

}  // namespace
}  // namespace velmork
