// The control channel end to end: framing, bad input, ordering, the end of the run.
#include <signal.h>

#include <thread>

#include "e2e/engine_fixture.h"

namespace e2e {
namespace {

// Each test begins with a world but no engine, so it decides itself when the engine starts and
// whether to wait for `ready` before writing.
class ChannelTest : public EngineTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startSilentWorld()); }

  // Reads fields with an empty default, so a missing one shows up as a failed comparison. The dump
  // added to the message check is cut to 300 characters because some cases carry a 10 MB message.
  void expectError(const Json& event, const std::string& code, const std::string& message) {
    EXPECT_EQ(event.value("event", ""), "error") << event.dump();
    EXPECT_EQ(event.value("code", ""), code) << event.dump();
    EXPECT_EQ(event.value("message", ""), message) << event.dump().substr(0, 300);
    EXPECT_EQ(event.size(), 3u) << "error events carry exactly event, code and message";
  }
};

TEST_F(ChannelTest, LinesSentBeforeReadyAreHandledAfterItInOrderWhateverTheirFraming) {
  // Written before the engine can have read anything.
  std::string input =
      "{\"cmd\":\"ping\"}\r\n"
      "\xEF\xBB\xBF{\"cmd\":\"ping\"}\n"
      "\xEF\xBB\xBF{\"cmd\":\"ping\"}\r\n"
      "\n\r\n\xEF\xBB\xBF\n\xEF\xBB\xBF\r\n"  // all empty after framing: no answer
      "{\"cmd\":\"first\"}\n{\"cmd\":\"second\"}\n";
  // The engine is started by hand because launch() reads the first event before it returns, and
  // then nothing could be sent ahead of `ready`.
  EngineProcess::Options options;
  options.env = engineEnvironment({});
  options.unsetEnv = testing_world::TestWorld::variablesToUnset();
  engine = EngineProcess::start(options);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->sendRaw(input));

  auto first = engine->nextEvent(60s);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["event"], "ready");
  // The three pings differ only in framing: CRLF, a byte order mark, or both. The four lines that
  // are empty once framing is removed come next in the input, so an answer to one of them would
  // turn up below in place of the error for `first`.
  for (int i = 0; i < 3; ++i) {
    auto pong = engine->nextEvent();
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, Json({{"event", "pong"}}));
  }
  // Declarators are initialised from left to right, so `a` is the earlier event.
  auto a = engine->nextEvent(), b = engine->nextEvent();
  ASSERT_TRUE(a && b);
  expectError(*a, "unknown_cmd", "unknown command: first");
  expectError(*b, "unknown_cmd", "unknown command: second");
  quitCleanly();
}

TEST_F(ChannelTest, EveryKindOfBadLineGetsOneWellFormedAnswerAndTheEngineGoesOn) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  const std::string tenMegabytes(10 * 1024 * 1024, 'a');
  // `message` is the whole expected text, since the engine echoes an unparsable line in full.
  // Bytes it cannot put in JSON come back as U+FFFD, the three bytes EF BF BD. The NUL case needs
  // its explicit length of 16 (14 for the command, the NUL and the x): built from a plain literal,
  // the string would end at the NUL and be a valid ping.
  struct Case {
    std::string what, line, code, message;
  } cases[] = {
      {"plain text", "not json", "bad_json", "cannot parse command: not json"},
      {"blanks", "   ", "bad_json", "cannot parse command:    "},
      {"a bare number", "42", "bad_json", "cannot parse command: 42"},
      {"trailing text", "{\"cmd\":\"ping\"} x", "bad_json", "cannot parse command: {\"cmd\":\"ping\"} x"},
      {"duplicate keys", "{\"cmd\":\"ping\",\"cmd\":\"ping\"}", "bad_json",
       "cannot parse command: {\"cmd\":\"ping\",\"cmd\":\"ping\"}"},
      {"invalid UTF-8", "{\"cmd\":\"\xFF\"}", "bad_json",
       "cannot parse command: {\"cmd\":\"\xEF\xBF\xBD\"}"},
      {"a NUL byte", std::string("{\"cmd\":\"ping\"}\0x", 16), "bad_json",
       "cannot parse command: {\"cmd\":\"ping\"}\xEF\xBF\xBDx"},
      {"deep nesting", std::string(300000, '['), "bad_json",
       "cannot parse command: " + std::string(300000, '[')},
      {"a 10 MB line that does not parse", tenMegabytes, "bad_json",
       "cannot parse command: " + tenMegabytes},
      {"an array", "[\"ping\"]", "unknown_cmd", "unknown command: "},
      {"no cmd", "{}", "unknown_cmd", "unknown command: "},
      {"cmd of another type", "{\"cmd\":5}", "unknown_cmd", "unknown command: "},
      {"cmd as an array", "{\"cmd\":[\"ping\"]}", "unknown_cmd", "unknown command: "},
      {"another letter case", "{\"cmd\":\"PING\"}", "unknown_cmd", "unknown command: PING"},
      {"trailing blank", "{\"cmd\":\"ping \"}", "unknown_cmd", "unknown command: ping "},
      {"a line break in the name", "{\"cmd\":\"a\\nb\"}", "unknown_cmd", "unknown command: a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(engine->send(c.line));
    // The longer limit leaves room for the 10 MB line, which has to travel both ways.
    auto answer = engine->nextAnswer(60s);
    ASSERT_TRUE(answer) << engine->stderrText().substr(0, 2000);
    expectError(*answer, c.code, c.message);
    // The ping also proves that the bad line got a single answer, because a second one would be
    // returned here instead of the pong.
    EXPECT_EQ(request(Json{{"cmd", "ping"}}), Json({{"event", "pong"}})) << "the next line works";
  }

  // A 10 MB command that does parse is just a command.
  ASSERT_TRUE(engine->send("{\"cmd\":\"ping\",\"pad\":\"" + tenMegabytes + "\"}"));
  // A time-out becomes a null Json, which differs from the pong, so it fails the comparison
  // instead of dereferencing an empty optional.
  EXPECT_EQ(engine->nextAnswer(60s).value_or(Json()), Json({{"event", "pong"}}));
  // A parent's line cannot pose as the recording output's notice.
  EXPECT_EQ(request(Json{{"cmd", "ping"}, {"internal", "output_stopped"}, {"gen", 0}}),
            Json({{"event", "pong"}}));
  quitCleanly();
}

TEST_F(ChannelTest, UnparsableLinesNeverReachTheLog) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  const std::string secret = "tok_SECRET_4711";
  // Three ways to be unparsable with the token inside: an object cut off in the middle, plain
  // text, and a complete command with trailing text.
  for (const std::string& line :
       {"{\"cmd\":\"start\",\"session\":\"" + secret, "start " + secret,
        "{\"cmd\":\"start\",\"session\":\"" + secret + "\"} trailing"}) {
    ASSERT_TRUE(engine->send(line));
    auto error = engine->nextAnswer();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("code", ""), "bad_json");
  }
  quitCleanly();
  // The log is read after the engine has exited, so lines written during shutdown are searched
  // too.
  const std::string log = logText();
  EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_EQ(engine->stderrText().find(secret), std::string::npos);
  // The pattern must match a whole line, so ending it right after the colon also requires that
  // none of the rejected text follows.
  EXPECT_GE(countLines(log, R"(\d\d:\d\d:\d\d\.\d{3} \[warn\] error event: bad_json: cannot parse command: )"), 3);
}

TEST_F(ChannelTest, TheEndOfInputEndsTheRunAfterALastLineWithoutLineFeed) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  // The end of input has to complete this line: the pong must still come, and before `exited`.
  ASSERT_TRUE(engine->sendRaw("{\"cmd\":\"ping\"}"));
  engine->closeStdin();
  EXPECT_EQ(engine->nextEvent().value_or(Json()), Json({{"event", "pong"}}));
  EXPECT_EQ(engine->nextEvent().value_or(Json()), Json({{"event", "exited"}}));
  EXPECT_EQ(engine->waitExit(), 0);
  EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] quit requested \(stdin_closed\))"));
}

TEST_F(ChannelTest, AParentThatStopsReadingDoesNotKillTheEngine) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  engine->closeStdout();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(engine->send(R"({"cmd":"ping"})"));
  engine->closeStdin();
  // With stdout closed no `exited` event can be read, so the exit code and the log are the
  // evidence of an orderly end. A death by SIGPIPE would not give 0.
  EXPECT_EQ(engine->waitExit(), 0) << "events into a broken pipe are lost, nothing else";
  EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] quit requested \(stdin_closed\))"));
}

TEST_F(ChannelTest, ConsoleSignalsEndTheRunLikeAQuit) {
  // Each signal ends its engine, so every round launches a new one in the same world.
  // launchReady() also replaces `ready`, which makes logText() read the log of that round.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_NO_FATAL_FAILURE(launchReady());
    engine->signal(sig);
    EXPECT_EQ(engine->nextEvent().value_or(Json()), Json({{"event", "exited"}}));
    EXPECT_EQ(engine->waitExit(), 0);
    EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] quit requested \(console_ctrl\))"));
    engine.reset();
  }
}

TEST_F(ChannelTest, LinesFromTheReaderAndTheMainThreadNeverInterleave) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  // The reader writes bad_json answers itself while the main thread answers pings.
  std::string burst;
  const int kRounds = 300;
  // A round is 15 bytes of ping and 510 of bad line, so 300 rounds send 157,500 bytes, more than
  // the 64 KiB a Linux pipe holds by default.
  for (int i = 0; i < kRounds; ++i) burst += "{\"cmd\":\"ping\"}\nbad line " + std::string(500, 'x') + "\n";
  // Written from another thread: the answers must be read meanwhile, or both pipes fill up.
  std::thread writer([&] { engine->sendRaw(burst); });
  int pongs = 0, errors = 0;
  while (pongs + errors < 2 * kRounds) {
    auto event = engine->nextEvent();
    ASSERT_TRUE(event) << "after " << pongs << " pongs and " << errors << " errors";
    // Each comparison adds 0 or 1. An event of another kind adds to neither count, and the loop
    // then runs on until nextEvent() gives up.
    pongs += (*event)["event"] == "pong";
    errors += (*event)["event"] == "error" && (*event)["code"] == "bad_json";
  }
  // Joined before quitCleanly(), so that only one thread at a time writes to the engine's stdin.
  writer.join();
  EXPECT_EQ(pongs, kRounds);
  EXPECT_EQ(errors, kRounds);
  quitCleanly();
}

}  // namespace
}  // namespace e2e
