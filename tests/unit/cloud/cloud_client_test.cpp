/*
 * Tests the cloud client without a network or a real clock. A request goes to a scripted HTTP
 * client, its reply or time-out is delivered by a loop that the test moves forward by hand, and
 * the outcome ends up in a list of results and a list of toasts. Because nothing is delivered
 * until the loop runs, each test can check the state between the call and its completion. The
 * cases cover how requests are built, how replies are sorted, the time-out, and session tokens
 * that can't be sent.
 */
#include "cloud/cloud_client.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cloud/scripted_http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "test_support.hpp"

namespace velmork {
namespace {

std::string header(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  // Tells a missing header from one that is present with an empty value, which is what a visitor's
  // request carries.
  return "<absent>";
}

// The order of the members matters. The client refers to the loop, the HTTP client, the state and
// the toasts, so it is declared after them and destroyed before them.
class CloudClientTest : public ::testing::Test {
 protected:
  ManualLoop loop;
  ScriptedHttpClient http{loop};
  MemoryKeyValueStore store;
  LocalState state{store, std::nullopt};
  test::RecordingToasts toasts;
  // The address ends in a slash on purpose: the expected URL below has a single slash before
  // `api`, so the client has to join the two parts without doubling it.
  CloudClient client{loop, http, state, toasts, "http://127.0.0.1:7500/"};

  std::vector<CloudResult> results;
  CloudDone collect() {
    return [this](const CloudResult& result) { results.push_back(result); };
  }
};

TEST_F(CloudClientTest, BuildsTheRequestWithTheTokenReadAfreshForEveryCall) {
  client.request({"get", "/paid/init/data", std::nullopt}, collect());
  // The token changes between the two calls on the same client, so a client that read it once when
  // it was made would fail here.
  state.setToken("tok-1");
  client.request({"post", "/query/login/info", Json{{"scanId", "s1"}}}, collect());

  // The loop has not run yet, so request() must pass a call to the HTTP client at once; only the
  // completion waits.
  ASSERT_EQ(http.sent().size(), 2u);
  const HttpRequest& visitor = http.sent()[0].request;
  EXPECT_EQ(visitor.method, "GET");
  EXPECT_EQ(visitor.url, "http://127.0.0.1:7500/api/fitness/paid/init/data");
  EXPECT_EQ(header(visitor, "Content-Type"), "application/json");
  EXPECT_EQ(header(visitor, "x-tambrel-token"), "");  // present, empty for a visitor
  EXPECT_FALSE(visitor.body.has_value());

  const HttpRequest& member = http.sent()[1].request;
  EXPECT_EQ(member.method, "POST");
  EXPECT_EQ(header(member, "x-tambrel-token"), "tok-1");
  EXPECT_EQ(member.body, R"({"scanId":"s1"})");
}

struct OutcomeCase {
  const char* name;
  HttpOutcome outcome;
  bool completed;
  std::vector<std::string> toasts;
};

TEST_F(CloudClientTest, TurnsEachKindOfReplyIntoCompletionOrQuietFailure) {
  // `completed` says that a JSON reply arrived with a good status, not that the server agreed:
  // refusals complete too. A toast needs a completed refusal with a message that is not blank, so
  // the 500 stays silent although its body holds one.
  const std::vector<OutcomeCase> cases = {
      {"success", HttpOutcome::reply(200, R"({"success":true,"msg":"ok","data":{"a":1}})"), true, {}},
      {"refusal", HttpOutcome::reply(200, R"({"success":false,"msg":"x","data":null})"), true, {"x"}},
      {"refusal without success field", HttpOutcome::reply(200, R"({"msg":"no flag"})"), true, {"no flag"}},
      {"refusal without msg", HttpOutcome::reply(200, R"({"success":false,"data":null})"), true, {}},
      {"refusal with null msg", HttpOutcome::reply(200, R"({"success":false,"msg":null})"), true, {}},
      {"refusal with blank msg", HttpOutcome::reply(200, R"({"success":false,"msg":" "})"), true, {}},
      {"no content", HttpOutcome::reply(204, ""), false, {}},
      {"server error", HttpOutcome::reply(500, R"({"success":false,"msg":"boom"})"), false, {}},
      {"not JSON", HttpOutcome::reply(200, "<html>gateway</html>"), false, {}},
      {"transport failure", HttpOutcome::failed("connection refused"), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    toasts.shown.clear();
    // Sets the reply in advance for the request made on the next line.
    http.script(c.outcome);
    client.request({"post", "/generate/scan/id", std::nullopt}, collect());
    EXPECT_TRUE(results.empty()) << "completion must not run inside request()";
    loop.runReady();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].completed, c.completed);
    EXPECT_EQ(toasts.shown, c.toasts);
    if (c.completed) {
      // Comparing text works because the scripted bodies are written compactly and their keys keep
      // their order when written out again.
      EXPECT_EQ(toText(results[0].body), c.outcome.response->body);
    }
  }
}

// A refusal's toast is for the person whose session made the call, and only while it is theirs.
TEST_F(CloudClientTest, ARefusalShowsOnlyWhileTheCallsSessionIsAtTheConsoleAndNeverForAQuietCall) {
  struct Case {
    const char* name;
    // First the session the call is made for, where none means the one at the console now, and
    // then whether the call is quiet.
    CloudCallOptions options;
    const char* tokenAtReply;  // the session at the console when the reply comes
    std::string sentToken;
    std::size_t toasts;
  };
  const Case cases[] = {
      {"session of now, unchanged", {}, "tok-45", "tok-45", 1},
      {"session of now, member signed out meanwhile", {}, "", "tok-45", 0},
      {"session of now, another member meanwhile", {}, "tok-31", "tok-45", 0},
      {"named session, the one at the console", {std::string("tok-45"), false}, "tok-45", "tok-45", 1},
      {"named session of someone gone", {std::string("tok-7"), false}, "tok-45", "tok-7", 0},
      {"quiet", {std::nullopt, true}, "tok-45", "tok-45", 0},
      {"quiet, named session", {std::string("tok-45"), true}, "tok-45", "tok-45", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toasts.shown.clear();
    // Set again for each case, because the case before may have left another session at the
    // console.
    state.setToken("tok-45");
    client.request({"post", "/TrainingAction/close", Json::object()}, collect(), c.options);
    EXPECT_EQ(header(http.sent().back().request, "x-tambrel-token"), c.sentToken);
    // Changes the session after the request went out but before its reply, which is the moment
    // these cases are about.
    state.setToken(c.tokenAtReply);
    http.answerLatest(HttpOutcome::reply(200, R"({"success":false,"msg":"sign-in expired","code":401})"));
    loop.runReady();
    EXPECT_EQ(toasts.shown.size(), c.toasts);
    // The caller learns of the refused sign-in in every case, also when no toast is shown.
    EXPECT_TRUE(results.back().authRefused());
  }
}

// A refusal's message may be of any length: the log line and the toast keep its beginning, cut
// between characters; the caller still gets the whole reply.
TEST_F(CloudClientTest, ALongRefusalIsShortenedInTheLogAndTheToast) {
  // One text has a single byte per character and is 4 MiB long. The other has three bytes per
  // character: 100,000 pairs make 600,000 bytes. Only the second can show a cut in the middle of a
  // character.
  const std::string messages[] = {std::string(4 * 1024 * 1024, 'm'), [] {
                                    std::string text;
                                    for (int i = 0; i < 100000; ++i) text += "训练";
                                    return text;
                                  }()};
  for (const std::string& message : messages) {
    toasts.shown.clear();
    results.clear();
    std::vector<std::string> logged;
    // The sink writes into a local list, so the previous one is put back before the first ASSERT.
    // A failed ASSERT returns at once and would otherwise leave a sink that refers to a list that
    // is gone.
    const auto previous = log::setSink([&](log::Level, std::string_view line) { logged.emplace_back(line); });
    client.request({"post", "/sys/setting/save", Json::object()}, collect());
    http.answerLatest(HttpOutcome::reply(200, toText(Json{{"success", false}, {"msg", message}})));
    loop.runReady();
    log::setSink(previous);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_LT(logged[0].size(), 1024u);
    ASSERT_EQ(toasts.shown.size(), 1u);
    const std::string& toast = toasts.shown[0];
    // The ellipsis takes three bytes in UTF-8, so the whole toast may have at most 303.
    EXPECT_LE(toast.size(), 300u + std::string("…").size());
    ASSERT_TRUE(toast.ends_with("…"));
    const std::string kept = toast.substr(0, toast.size() - std::string("…").size());
    EXPECT_TRUE(message.starts_with(kept));
    EXPECT_TRUE(parseJson(toText(Json(kept))).has_value());  // whole characters only
    // Each of the Chinese characters takes three bytes, so a length that does not divide by 3
    // would mean one was cut. For the plain text the divisor is 1 and the check holds for any
    // length.
    EXPECT_EQ(kept.size() % (message[0] == 'm' ? 1 : 3), 0u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].body["msg"], message);
  }
}

TEST(CloudResult, AnAuthenticationRefusalIsA401Or403StatusOrARefusalWithThatCode) {
  // Builds a result by the rule the client follows for these inputs: only a 200 whose body parses
  // counts as completed and keeps its body. The other results carry nothing but their status.
  const auto result = [](int status, const char* body) {
    CloudResult r;
    r.status = status;
    if (auto parsed = parseJson(body); status == 200 && parsed) {
      r.completed = true;
      r.body = *parsed;
    }
    return r;
  };
  EXPECT_TRUE(result(401, "").authRefused());
  EXPECT_TRUE(result(403, "").authRefused());
  EXPECT_TRUE(result(200, R"({"success":false,"msg":"x","code":401})").authRefused());
  EXPECT_TRUE(result(200, R"({"success":false,"msg":"x","code":403})").authRefused());
  EXPECT_FALSE(result(200, R"({"success":false,"msg":"x"})").authRefused());
  EXPECT_FALSE(result(200, R"({"success":false,"msg":"x","code":500})").authRefused());
  // The code counts only in a refusal; a reply that reports success is not an authentication
  // refusal, whatever its code.
  EXPECT_FALSE(result(200, R"({"success":true,"code":401})").authRefused());
  EXPECT_FALSE(result(404, "").authRefused());
  EXPECT_FALSE(result(0, "").authRefused());
}

TEST_F(CloudClientTest, RefusalHandsTheBodyToTheCaller) {
  http.script(HttpOutcome::reply(200, R"({"success":false,"msg":"x","data":{"k":2}})"));
  client.request({"get", "/paid/init/data", std::nullopt}, collect());
  loop.runReady();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].success());
  EXPECT_EQ(results[0].data(), Json({{"k", 2}}));
}

TEST_F(CloudClientTest, FailsAfterThirtySecondsWithoutReplyAndIgnoresALateOne) {
  client.request({"post", "/generate/scan/id", std::nullopt}, collect());
  // One millisecond short of the limit nothing may have happened; the next step makes it exactly
  // 30,000.
  loop.advance(29'999);
  EXPECT_TRUE(results.empty());
  loop.advance(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].completed);
  EXPECT_TRUE(toasts.shown.empty());
  // The time-out also cancels the HTTP request, which is why answering it below gives false: its
  // id is no longer waiting.
  EXPECT_EQ(http.cancelledCount(), 1u);

  EXPECT_FALSE(http.answer(http.sent()[0].id, HttpOutcome::reply(200, R"({"success":true})")));
  loop.advance(100);
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(CloudClientTest, AReplyBeforeTheDeadlineStopsTheTimer) {
  client.request({"post", "/generate/scan/id", std::nullopt}, collect());
  loop.advance(10'000);
  http.answerLatest(HttpOutcome::reply(200, R"({"success":true})"));
  // This brings the clock to 40 seconds, past the limit that began with the request. A timer left
  // running would add a second, failed result or still count as pending.
  loop.advance(30'000);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].completed);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(CloudClientTest, RequestsOfTheSameOperationRunSideBySide) {
  client.request({"post", "/query/login/info", Json{{"scanId", "a"}}}, collect());
  client.request({"post", "/query/login/info", Json{{"scanId", "a"}}}, collect());
  EXPECT_EQ(http.pendingCount(), 2u);
  // The second request is answered first, and the results must follow the replies. Two calls with
  // the same path and body are therefore neither merged nor put in a queue.
  http.answer(http.sent()[1].id, HttpOutcome::reply(200, R"({"success":true,"data":{"n":2}})"));
  http.answer(http.sent()[0].id, HttpOutcome::reply(200, R"({"success":true,"data":{"n":1}})"));
  loop.runReady();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].data()["n"], 2);  // in arrival order
  EXPECT_EQ(results[1].data()["n"], 1);
}

TEST_F(CloudClientTest, ACallerThatThrowsIsCaughtAtTheLoopBoundary) {
  std::vector<std::string> reported;
  loop.setErrorSink([&](std::string_view what) { reported.emplace_back(what); });
  http.script(HttpOutcome::reply(200, R"({"success":true})"));
  client.request({"get", "/paid/init/data", std::nullopt},
                 [](const CloudResult&) { throw std::runtime_error("screen fault"); });
  loop.runReady();
  EXPECT_EQ(reported, std::vector<std::string>{"screen fault"});
}

TEST_F(CloudClientTest, NothingRunsAfterTheClientIsGone) {
  // Held by pointer so that it can be destroyed while the loop and the HTTP client live on.
  auto shortLived = std::make_unique<CloudClient>(loop, http, state, toasts, "http://127.0.0.1:7500");
  bool called = false;
  shortLived->request({"get", "/paid/init/data", std::nullopt}, [&](const CloudResult&) { called = true; });
  shortLived.reset();
  // Goes past the 30-second limit, so a timer that outlived the client would show itself here.
  loop.advance(40'000);
  EXPECT_FALSE(called);
  EXPECT_EQ(http.pendingCount(), 0u);
}

// A token that cannot travel as one header value ends the call as failed; nothing is sent and
// the answer still comes on the loop, once.
// A stored session whose token cannot be sent is forgotten as the console starts, once and with
// one log line: the calls go as a visitor's instead of every one failing.
TEST(CloudClientSession, AStoredTokenThatCannotBeSentIsAForgottenSession) {
  // The length is passed for the text with a NUL, because a plain literal would end at that byte.
  for (const std::string& token : {std::string("tok\r\nX-Injected: 1"), std::string("tok\n"), std::string("a\0b", 3),
                                   std::string(CloudClient::maxTokenBytes + 1, 'a')}) {
    MemoryKeyValueStore store;
    {
      // Stores a complete, valid session first, so that the test can see the user data being
      // removed along with the token. The block ends this state before the next one reads the same
      // store.
      LocalState before(store, std::nullopt);
      before.setLoginSession("tok-45", "2030-01-01", Json{{"userId", 45}}, Json::object());
    }
    // Written straight into the store, as JSON text like the other values, because
    // setLoginSession() would refuse such a token.
    store.write("token", toText(Json(token)));
    std::vector<std::string> logged;
    // The sink is set before the state is built, so the one expected line is caught whether it is
    // written while the state loads or during one of the three calls.
    const auto previous = log::setSink([&](log::Level, std::string_view line) { logged.emplace_back(line); });
    ManualLoop loop;
    ScriptedHttpClient http{loop};
    LocalState state{store, std::nullopt};
    test::RecordingToasts toasts;
    CloudClient client{loop, http, state, toasts, "http://127.0.0.1:7500"};
    for (int i = 0; i < 3; ++i) client.request({"get", "/paid/init/data", std::nullopt}, [](const CloudResult&) {});
    log::setSink(previous);
    ASSERT_EQ(http.sent().size(), 3u);
    EXPECT_EQ(header(http.sent()[0].request, "x-tambrel-token"), "");
    EXPECT_EQ(state.getUserId(), 0);
    EXPECT_FALSE(store.read("token").has_value());
    EXPECT_FALSE(store.read("userId").has_value());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("session is forgotten"), std::string::npos);
  }
  // A sign-in that brings one is not kept, and leaves nobody signed in.
  MemoryKeyValueStore store;
  LocalState state{store, std::nullopt};
  ASSERT_TRUE(state.setLoginSession("tok-31", "2030-01-01", Json{{"userId", 31}}, Json::object()));
  // The refused sign-in also ends the session that was there before: `tok-31` and its user are
  // gone afterwards, so nobody goes on under the former member's name.
  EXPECT_FALSE(state.setLoginSession("tok\r\n", "2030-01-01", Json{{"userId", 45}}, Json::object()));
  EXPECT_EQ(state.getToken(), "");
  EXPECT_EQ(state.getUserId(), 0);
}

TEST_F(CloudClientTest, ATokenThatIsNoHeaderValueFailsTheCallWithoutSendingIt) {
  struct Case {
    const char* name;
    std::string token;
    bool sent;
  };
  const Case cases[] = {
      {"carriage return and line feed", "tok\r\nX-Injected: 1", false},
      {"line feed", "tok\nX-Injected: 1", false},
      {"NUL", std::string("tok\0rest", 8), false},
      {"longer than the HTTP library takes", std::string(70 * 1024, 'a'), false},
      {"one byte over the limit", std::string(CloudClient::maxTokenBytes + 1, 'a'), false},
      {"at the limit", std::string(CloudClient::maxTokenBytes, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The HTTP client keeps all requests across the cases, so the check compares with the count
    // before this one.
    const std::size_t sentBefore = http.sent().size();
    results.clear();
    // Local state keeps no such token (it forgets the session); a call kept with one names it.
    client.request({"post", "/query/login/info", Json{{"scanId", "s1"}}}, collect(), CloudCallOptions{c.token});
    EXPECT_TRUE(results.empty());  // never inside the call
    EXPECT_EQ(http.sent().size(), sentBefore + (c.sent ? 1 : 0));
    if (c.sent) {
      http.answerLatest(HttpOutcome::reply(200, R"({"success":true})"));
    }
    // Delivers the failure of a refused token as well as the reply to the accepted one; both come
    // through the loop.
    loop.runReady();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].completed, c.sent);
    // Goes past the time-out to show that the call is not completed a second time.
    loop.advance(40'000);
    EXPECT_EQ(results.size(), 1u);
  }
  EXPECT_EQ(loop.pendingCount(), 0u);
  EXPECT_TRUE(toasts.shown.empty());
}

// An HTTP client that throws while sending.
class ThrowingHttpClient final : public HttpClient {
 public:
  // Throws out of send() itself, so the client gets neither an id nor a callback to wait for.
  HttpRequestId send(HttpRequest, HttpDone) override { throw std::length_error("field too long"); }
  void cancel(HttpRequestId) override {}
};

TEST_F(CloudClientTest, WhatTheHttpClientThrowsBecomesAFailedCall) {
  ThrowingHttpClient throwing;
  // Declared after the HTTP client it refers to, so it is destroyed first.
  CloudClient failing{loop, throwing, state, toasts, "http://127.0.0.1:7500"};
  EXPECT_NO_THROW(failing.request({"get", "/paid/init/data", std::nullopt}, collect()));
  // Even a failure known at once must not call back inside request(); it waits for the loop like
  // any other completion.
  EXPECT_TRUE(results.empty());
  loop.runReady();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].completed);
  EXPECT_NE(results[0].failure.find("field too long"), std::string::npos);
  loop.advance(40'000);  // the time-out went with the call
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace velmork
