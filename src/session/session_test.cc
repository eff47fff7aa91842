// The session check against a real HTTPS service on loopback, with certificates made per test.
#include "session/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <util/base.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session_service/scripted_session_service.h"
#include "session_service/silent_listener.h"
#include "support/temp_dir.h"
#include "session_service/test_authority.h"
#include "util/logging.h"

// Names results in failure messages.
void PrintTo(SessionResult result, std::ostream* out) {
  // googletest finds PrintTo by argument-dependent lookup, so it has to stay in SessionResult's
  // own namespace, here the global one. A value outside the enum falls through the switch and
  // prints as its number.
  switch (result) {
    case SessionResult::valid: *out << "valid"; return;
    case SessionResult::rejected: *out << "rejected"; return;
    case SessionResult::unavailable: *out << "unavailable"; return;
  }
  *out << "SessionResult(" << static_cast<int>(result) << ")";
}

namespace {

using namespace session_service;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1";
// Covers both letter cases, digits and all five punctuation bytes a token may hold.
// RejectedAnswerTextNeverReachesTheLog searches the log for its first six characters, so the two
// must change together.
constexpr const char* kToken = "abcDEF123+/-_=";
constexpr const char* kAllowedBytes =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/-_=";

double seconds(Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// A JSON record naming user "u1", padded with a string member to exactly `total` bytes.
std::string paddedRecord(std::size_t total) {
  // The frame without padding is 20 bytes, so paddedRecord(32768) carries 32748 padding bytes. A
  // total below 20 would wrap the unsigned subtraction.
  const std::string frame = R"({"id":"u1","pad":""})";
  return R"({"id":"u1","pad":")" + std::string(total - frame.size(), 'x') + R"("})";
}

// A token of `length` bytes cycling through every allowed byte.
std::string allowedToken(std::size_t length) {
  std::string token;
  // There are 67 allowed bytes, so a 512-byte token makes seven full cycles and 43 bytes more, and
  // uses every allowed byte.
  const std::string alphabet = kAllowedBytes;
  for (std::size_t i = 0; i < length; ++i) token += alphabet[i % alphabet.size()];
  return token;
}

HeaderLines sorted(HeaderLines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A private authority, its certificate file, and a service that it vouches for as localhost.
class SessionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_);
    authority_ = TestAuthority::create("kelvora test authority");
    ASSERT_TRUE(authority_);
    caFile_ = (dir_->path() / "ca.pem").string();
    ASSERT_TRUE(authority_->writeCertificatePem(caFile_));
    restartService();
  }

  // A fresh service with nothing recorded, so each case of a table starts clean.
  void restartService() {
    service_.reset();
    service_ = ScriptedSessionService::start(authority_->issue(kLocalNames));
    ASSERT_TRUE(service_);
  }

  SessionServiceConfig config() const { return {service_->hostAndPort(), caFile_}; }
  SessionResult check(std::string_view token = kToken, std::string* why = nullptr) {
    return verifySession(token, config(), why);
  }

  // Exactly one request reached the service, for the session path.
  void expectSingleSessionRequest() {
    auto requests = service_->requests();
    // A failed ASSERT leaves only this helper, not the calling test, so a caller that goes on to
    // index the requests has to assert the size itself.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/auth/me");
    EXPECT_EQ(service_->connections(), 1);
  }

  // Declared first and so destroyed last, after the service and the authority. The pointer can
  // come back null, which SetUp checks before using the path.
  std::unique_ptr<testing_support::TempDir> dir_ = testing_support::TempDir::create("kelvora-session-");
  std::unique_ptr<TestAuthority> authority_;
  std::string caFile_;
  std::unique_ptr<ScriptedSessionService> service_;
};

TEST_F(SessionCheck, StatusDecidesTheOutcomeWithoutFollowUps) {
  struct Case {
    int status;
    HeaderLines headers;
    SessionResult expected;
  };
  const std::string elsewhere = "https://" + service_->hostAndPort() + "/elsewhere";
  // The 200 row leaves the body untouched and still expects valid, so a default Answer has to name
  // a user. The relative Location points back at the session path on the same service, where a
  // followed redirect would appear as a second request.
  const std::vector<Case> cases = {
      {200, {}, SessionResult::valid},
      {401, {}, SessionResult::rejected},
      {403, {}, SessionResult::rejected},
      {401, {{"WWW-Authenticate", R"(Basic realm="kelvora")"}}, SessionResult::rejected},
      {401,
       {{"WWW-Authenticate", R"(Digest realm="kelvora", nonce="abc123", qop="auth")"}},
       SessionResult::rejected},
      {402, {}, SessionResult::unavailable},
      {404, {}, SessionResult::unavailable},
      {500, {}, SessionResult::unavailable},
      {301, {{"Location", elsewhere}}, SessionResult::unavailable},
      {302, {{"Location", elsewhere}}, SessionResult::unavailable},
      {307, {{"Location", elsewhere}}, SessionResult::unavailable},
      {302, {{"Location", "/api/auth/me"}}, SessionResult::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) +
                 (c.headers.empty() ? "" : " with " + c.headers[0].second));
    restartService();
    Answer answer;
    answer.status = c.status;
    answer.headers = c.headers;
    // The service must not be able to restore a redirect or challenge by answering again.
    service_->setDefaultAnswer(answer);
    std::string why;
    EXPECT_EQ(check(kToken, &why), c.expected);
    const std::string status = "status " + std::to_string(c.status);
    // Both sides are booleans: a valid session leaves the reason empty, so no status is found in
    // it, and the other rows must name theirs, as in "the service answered status 404".
    EXPECT_EQ(why.find(status) != std::string::npos, c.expected != SessionResult::valid) << why;
    expectSingleSessionRequest();
  }
}

TEST_F(SessionCheck, BodyOfA200DecidesValidity) {
  struct Case {
    const char* what;
    std::string body;
    SessionResult expected;
    const char* why;  // part of the reason given
  };
  constexpr const char* kNoUser = "the answer names no user";
  constexpr const char* kTooLong = "the answer's body is over 32768 bytes";
  // The NUL row appends '\0' as a character, because a plain literal would end the string there.
  // The 32768 and 32769 rows sit on either side of the body limit and show that the limit itself
  // is still accepted.
  const std::vector<Case> cases = {
      {"a named user", R"({"id":"u1"})", SessionResult::valid, ""},
      {"a named user among other members", R"({"name":"Ann","id":"u-42","age":9})",
       SessionResult::valid, ""},
      {"an empty id", R"({"id":""})", SessionResult::unavailable, kNoUser},
      {"no id", R"({"name":"u1"})", SessionResult::unavailable, kNoUser},
      {"a numeric id", R"({"id":42})", SessionResult::unavailable, kNoUser},
      {"an array", R"([{"id":"u1"}])", SessionResult::unavailable, kNoUser},
      {"not JSON", "hello", SessionResult::unavailable, kNoUser},
      {"truncated JSON", R"({"id":"u1")", SessionResult::unavailable, kNoUser},
      {"an empty body", "", SessionResult::unavailable, kNoUser},
      {"a NUL after a good record", std::string(R"({"id":"u1"})") + '\0' + "rest",
       SessionResult::unavailable, kNoUser},
      {"exactly 32768 bytes", paddedRecord(32768), SessionResult::valid, ""},
      {"32769 bytes", paddedRecord(32769), SessionResult::unavailable, kTooLong},
      {"1 MiB", paddedRecord(1 << 20), SessionResult::unavailable, kTooLong},
  };
  // A chunked answer announces no total length, so the body limit has to hold while the bytes
  // arrive and cannot rest on a length header.
  for (bool chunked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (chunked ? ", chunked" : ", with length"));
      restartService();
      Answer answer;
      answer.body = c.body;
      answer.chunked = chunked;
      service_->setDefaultAnswer(answer);
      // Starts non-empty so that a valid result must clear the reason and cannot pass by leaving
      // it alone.
      std::string why = "unset";
      EXPECT_EQ(check(kToken, &why), c.expected);
      if (*c.why)
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
      else
        EXPECT_EQ(why, "");
      expectSingleSessionRequest();
    }
  }
}

TEST_F(SessionCheck, SendsOnlyTheExpectedRequest) {
  for (const std::string& token : {std::string(kToken), std::string("+/-_="), allowedToken(512)}) {
    SCOPED_TRACE("token of " + std::to_string(token.size()) + " bytes");
    restartService();
    EXPECT_EQ(check(token), SessionResult::valid);
    expectSingleSessionRequest();
    auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    // The whole header set is compared, so an extra header fails the test as surely as a missing
    // one. The version row follows KELVORA_VERSION and has to move with it.
    const HeaderLines expected = {
        {"Accept", "*/*"},
        {"Cookie", "TALVIRA_SESSION=" + token},
        {"Host", service_->hostAndPort()},
        {"User-Agent", "KelvoraRecorder"},
        {"X-Recorder-Version", "0.1.10"},
    };
    EXPECT_EQ(sorted(requests[0].headers), expected);
  }
}

TEST_F(SessionCheck, MalformedTokensAreRejectedWithoutConnecting) {
  // 513 bytes is one over the limit. The NUL token needs its explicit length of 7, or it would end
  // at "abc" and be well formed. The CR LF token would start a header line of its own if it went
  // through, and the bytes from 0x80 up exercise the table lookup where char is signed.
  const std::vector<std::string> tokens = {
      "",
      allowedToken(513),
      "abc def",
      "abc.def",
      "abc%41",
      "abc;x=1",
      "abc\"def",
      "abc,def",
      "abc\r\nX-Injected: 1",
      std::string("abc\0def", 7),
      "abc\x80",
      "abc\xff",
      "\xc3\xa9t\xc3\xa9",
  };
  for (const std::string& token : tokens) {
    SCOPED_TRACE("token of " + std::to_string(token.size()) + " bytes");
    std::string why;
    EXPECT_EQ(check(token, &why), SessionResult::rejected);
    EXPECT_EQ(why, token.empty() ? "no session token" : "the session token is malformed");
    EXPECT_EQ(verifySession(token), SessionResult::rejected);
  }
  EXPECT_EQ(service_->connections(), 0);
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(SessionCheck, NothingCarriesOverBetweenChecks) {
  Answer first;
  // One cookie is new and the other reuses the session cookie's name, so a cookie store kept
  // between checks would either add to the second request or replace its token.
  first.headers = {{"Set-Cookie", "extra=1; Path=/"},
                   {"Set-Cookie", "TALVIRA_SESSION=replaced; Path=/"}};
  service_->answerNext(first);

  EXPECT_EQ(check(), SessionResult::valid);
  EXPECT_EQ(check(), SessionResult::valid);

  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  HeaderLines cookies;
  std::copy_if(requests[1].headers.begin(), requests[1].headers.end(),
               std::back_inserter(cookies),
               [](const auto& line) { return line.first == "Cookie"; });
  EXPECT_EQ(cookies, (HeaderLines{{"Cookie", std::string("TALVIRA_SESSION=") + kToken}}));
  // Each check opens its own connection.
  EXPECT_EQ(service_->connections(), 2);
}

TEST_F(SessionCheck, ConcurrentChecksEachSucceed) {
  constexpr int kThreads = 6;
  // Sized before the threads start, so each thread writes its own element and nothing reallocates.
  // Starting at unavailable makes a check that never reported a result fail the test.
  std::vector<SessionResult> results(kThreads, SessionResult::unavailable);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([this, &results, i] { results[i] = check(); });
  for (auto& thread : threads) thread.join();
  for (SessionResult result : results) EXPECT_EQ(result, SessionResult::valid);
  EXPECT_EQ(service_->connections(), kThreads);
  EXPECT_EQ(service_->requests().size(), static_cast<std::size_t>(kThreads));
}

TEST_F(SessionCheck, UnusableHostsAreNotContacted) {
  const std::string port = std::to_string(service_->port());
  const std::vector<std::string> hosts = {
      "",
      "localhost:",
      "localhost:0",
      "localhost:99999",
      "localhost:" + port + "x",
      "user@localhost:" + port,
      "localhost:" + port + "/other",
      "localhost:" + port + "?q",
      "localhost:" + port + "#f",
      "http://localhost:" + port,
  };
  for (const std::string& host : hosts) {
    SCOPED_TRACE("host \"" + host + "\"");
    EXPECT_EQ(verifySession(kToken, {host, caFile_}), SessionResult::unavailable);
  }
  EXPECT_EQ(service_->connections(), 0);
}

TEST_F(SessionCheck, UntrustedOrUnreachableServiceIsUnavailable) {
  // The foreign service has the right names from the wrong authority, and the misnamed one has the
  // right authority but the wrong name, so each certificate fails for one reason only.
  auto otherAuthority = TestAuthority::create("some other authority");
  ASSERT_TRUE(otherAuthority);
  auto foreign = ScriptedSessionService::start(otherAuthority->issue(kLocalNames));
  auto misnamed = ScriptedSessionService::start(authority_->issue("DNS:other.example"));
  ASSERT_TRUE(foreign && misnamed);

  struct Case {
    const char* what;
    SessionServiceConfig service;
    ScriptedSessionService* reached;  // accepts the TCP connection, must see no request
    const char* why;                  // libcurl's error, which the log gets
  };
  // The closing parenthesis is part of the match: without it, "curl error 7" would also be found
  // in "curl error 77". In libcurl, 60 is an unverified peer certificate, 77 an unusable CA file,
  // 7 a failed connection and 6 an unresolved host.
  constexpr const char* kUnverified = "curl error 60)";
  // The system-store row uses the same service that passes with caFile_, so the empty caFile alone
  // makes it fail. Names under .invalid are reserved and do not resolve.
  const std::vector<Case> cases = {
      {"certificate from another authority", {foreign->hostAndPort(), caFile_}, foreign.get(),
       kUnverified},
      {"certificate for another host name", {misnamed->hostAndPort(), caFile_}, misnamed.get(),
       kUnverified},
      {"trusted only by the system store", {service_->hostAndPort(), ""}, service_.get(),
       kUnverified},
      {"missing authority file",
       {service_->hostAndPort(), (dir_->path() / "missing.pem").string()},
       nullptr, "curl error 77)"},
      {"refused port", {"localhost:" + std::to_string(refusedPort()), caFile_}, nullptr,
       "curl error 7)"},
      {"unresolvable host", {"nonexistent.invalid:443", caFile_}, nullptr, "curl error 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int connectionsBefore = c.reached ? c.reached->connections() : 0;
    auto started = Clock::now();
    std::string why;
    EXPECT_EQ(verifySession(kToken, c.service, &why), SessionResult::unavailable);
    auto elapsed = Clock::now() - started;
    std::cout << "[ measured ] " << c.what << ": " << seconds(elapsed) << " s (" << why << ")\n";
    EXPECT_TRUE(why.starts_with("no answer: ")) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_LT(elapsed, 15s);
    // The certificate is judged after the TCP connection and before the request, so the connection
    // is counted while the request, with the token in its cookie, is never sent.
    if (c.reached) {
      EXPECT_EQ(c.reached->connections(), connectionsBefore + 1);
      EXPECT_TRUE(c.reached->requests().empty());
    }
  }
  EXPECT_TRUE(service_->requests().empty());
}

// How long the check waits for a peer that stops talking. Giving up sooner than the silence
// limit would cut off slow but live services; much later would stall the recording start.
TEST_F(SessionCheck, SilenceIsGivenUpAfterAboutFiveSeconds) {
  auto silent = SilentListener::start();
  ASSERT_TRUE(silent);
  struct Case {
    const char* what;
    std::string host;
    std::chrono::milliseconds delay;
    SessionResult expected;
  };
  // The first row stalls inside the TLS handshake and the second after it. The 60 s delay lies far
  // past the 5000 ms receive limit, the 2 s delay well within it.
  const std::vector<Case> cases = {
      {"accepts, never answers", "localhost:" + std::to_string(silent->port()), 0ms,
       SessionResult::unavailable},
      {"handshakes, never answers", service_->hostAndPort(), 60s, SessionResult::unavailable},
      {"answers after 2 s", service_->hostAndPort(), 2s, SessionResult::valid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only rows aimed at the scripted service queue an answer. One queued for the silent
    // listener's row would stay unused and give the next row the wrong delay.
    if (c.host == service_->hostAndPort()) {
      Answer answer;
      answer.delay = c.delay;
      service_->answerNext(answer);
    }
    auto started = Clock::now();
    std::string why;
    EXPECT_EQ(verifySession(kToken, {c.host, caFile_}, &why), c.expected);
    auto elapsed = Clock::now() - started;
    std::cout << "[ measured ] " << c.what << ": " << seconds(elapsed) << " s\n";
    EXPECT_LT(elapsed, 15s);
    if (c.expected == SessionResult::unavailable) {
      // The lower bound leaves 500 ms of slack below the limit. Both silent rows expect the same
      // text, so a stalled handshake is charged to the receive limit and not to kConnectMs, which
      // is 4000.
      EXPECT_GE(elapsed, 4500ms);
      EXPECT_EQ(why, "no answer: the server sent nothing for 5000 ms");
    }
  }
  EXPECT_EQ(silent->connections(), 1);
}

// Sets an environment variable for one scope, restoring the previous value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before setenv or unsetenv runs, since either may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    // No saved value means the variable did not exist, so it is removed again; one that existed
    // but was empty comes back empty.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SessionCheck, EngineFacingCheckReadsTheEnvironment) {
  {
    ScopedEnv host("KELVORA_SERVICE_HOST", service_->hostAndPort());
    ScopedEnv ca("KELVORA_CA_FILE", caFile_);
    SessionServiceConfig read = sessionServiceConfigFromEnvironment();
    EXPECT_EQ(read.host, service_->hostAndPort());
    EXPECT_EQ(read.caFile, caFile_);
    EXPECT_EQ(verifySession(kToken), SessionResult::valid);
  }
  {
    // Without the authority file only the system store is trusted, which knows nothing of
    // this test's authority.
    ScopedEnv host("KELVORA_SERVICE_HOST", service_->hostAndPort());
    ScopedEnv ca("KELVORA_CA_FILE", std::nullopt);
    EXPECT_EQ(verifySession(kToken), SessionResult::unavailable);
  }
  {
    ScopedEnv host("KELVORA_SERVICE_HOST", std::nullopt);
    ScopedEnv ca("KELVORA_CA_FILE", std::nullopt);
    SessionServiceConfig fallback = sessionServiceConfigFromEnvironment();
    EXPECT_FALSE(fallback.host.empty());
    EXPECT_NE(fallback.host, service_->hostAndPort());
    EXPECT_TRUE(fallback.caFile.empty());
  }
  // Only the first block's check gets as far as a request: the second fails at the certificate,
  // and the third only reads the settings.
  EXPECT_EQ(service_->requests().size(), 1u);
}

// The JSON reader quotes the text it rejects; the check must keep that out of the run's log,
// because the answer may echo the token.
TEST_F(SessionCheck, RejectedAnswerTextNeverReachesTheLog) {
  // Has to be set before initLogging, which picks the log folder and opens the file there.
  ScopedEnv dataHome("XDG_DATA_HOME", dir_->path().string());
  initLogging();
  Answer echo;
  // The bare token is not JSON, so the reader rejects it and would quote it.
  echo.body = kToken;
  service_->setDefaultAnswer(echo);

  EXPECT_EQ(check(), SessionResult::unavailable);
  // Shows that the file is being written and that the mute ended with the check; without this line
  // the searches below would also pass on an empty log.
  blog(LOG_INFO, "after the check");

  std::ifstream file(logFilePath());
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("after the check"), std::string::npos) << "the log is not written";
  EXPECT_EQ(text.str().find("abcDEF"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("json string"), std::string::npos) << text.str();
}

}  // namespace
