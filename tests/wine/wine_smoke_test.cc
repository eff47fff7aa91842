// The real kelvora-engine.exe under Wine with the real libobs: the process layer, the channel,
// the log, the WinHTTP session check and non-ASCII folders; and, on the fake libobs, what the real
// one cannot be made to do here (refuse to start, show what it was handed).
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "session_service/scripted_session_service.h"
#include "session_service/silent_listener.h"
#include "session_service/test_authority.h"
#include "wine/wine_engine.h"

namespace wine {
namespace {

namespace fs = std::filesystem;
using namespace session_service;
using Clock = std::chrono::steady_clock;


int countMatching(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += std::regex_match(line, re);
  return n;
}

TEST_F(WineTest, AnswersOnTheChannelAndEndsOnQuit) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  EXPECT_EQ(ready["obs_version"], "32.2.2");
  // No hardware encoder here: x264 alone.
  ASSERT_EQ(ready["encoders"].size(), 1u) << ready.dump();
  EXPECT_EQ(ready["encoders"][0]["id"], "obs_x264");

  EXPECT_EQ(request({{"cmd", "ping"}})["event"], "pong");
  // Binary streams: a CR before the LF and a byte order mark are the reader's to remove.
  ASSERT_TRUE(engine->sendRaw("\xEF\xBB\xBF{\"cmd\":\"ping\"}\r\n"));
  EXPECT_EQ(engine->nextAnswer(60s).value_or(Json())["event"], "pong");
  ASSERT_TRUE(engine->send("not json at all"));
  Json bad = engine->nextAnswer(60s).value_or(Json::object());
  EXPECT_EQ(bad["event"], "error");
  EXPECT_EQ(bad["code"], "bad_json");
  EXPECT_EQ(bad["message"], "cannot parse command: not json at all");
  Json unknown = request({{"cmd", "dance"}});
  EXPECT_EQ(unknown["code"], "unknown_cmd");
  EXPECT_EQ(unknown["message"], "unknown command: dance");
  quitCleanly();
  for (const std::string& line : engine->lines())
    EXPECT_EQ(line.find('\r'), std::string::npos) << "event lines end in a lone LF: " << line;
}

// No GPU here, and Wine's only adapter ("NVIDIA GeForce GTX 470") is none of the vendors' own:
// every hardware encoder module is tried, and the log says what each one lacks.
TEST_F(WineTest, EachHardwareEncoderModuleIsTriedAndItsAbsenceLogged) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  quitCleanly();
  const std::string log = logText();
  struct Line {
    const char* what;
    const char* pattern;
  };
  const Line lines[] = {
      {"obs-nvenc: no NVIDIA driver DLL", R"(.*\[info\] NVENC not supported\r)"},
      {"obs-nvenc: so the module refuses to load",
       R"(.*\[error\] module obs-nvenc failed to load \(code 0\)\r)"},
      {"obs-nvenc: so no NVENC encoder",
       R"(.*\[info\] video encoder not available: obs_nvenc_h264_tex \(NVIDIA NVENC H\.264\)\r)"},
      {"obs-ffmpeg: no AMF runtime, so no AMF encoder",
       R"(.*\[info\] video encoder not available: h264_texture_amf \(AMD AMF H\.264\)\r)"},
      {"obs-qsv11: loads", R"(.*\[info\] +Z:.*\\core\\obs-qsv11\\obs-qsv11\.dll\r)"},
      {"obs-qsv11: its check finds no Intel GPU, so no Quick Sync encoder",
       R"(.*\[info\] video encoder not available: obs_qsv11_v2 \(Intel Quick Sync H\.264\)\r)"},
      {"x264 remains", R"(.*\[info\] video encoders available: 1, preferred: obs_x264\r)"},
  };
  for (const Line& line : lines)
    EXPECT_EQ(countMatching(log, line.pattern), 1) << line.what << ": " << line.pattern << "\n"
                                                   << log;
  // obs-qsv11's check program starts and answers (obs-nvenc's and AMF's start only where
  // NVIDIA's or AMD's driver is present).
  for (const char* failure : {"CreateProcessW failed", "QSV test process", "QSV test subprocess"})
    EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
}

TEST_F(WineTest, TheEndOfInputEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  ASSERT_TRUE(engine->sendRaw(R"({"cmd":"ping"})"));  // a last line without LF still counts
  engine->closeStdin();
  EXPECT_EQ(engine->nextAnswer(60s).value_or(Json())["event"], "pong");
  EXPECT_TRUE(engine->waitFor("exited", 60s));
  EXPECT_EQ(engine->waitExit(60s), 0);
  EXPECT_EQ(countMatching(logText(), R"(.*\[info\] quit requested \(stdin_closed\)\r?)"), 1);
}

TEST_F(WineTest, LogsIntoLocalAppDataAndKeepsTheTwentyNewest) {
  fs::create_directories(logsDir());
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 25; ++i) {
    fs::path old = logsDir() / ("engine_2020-01-01_00-00-" + std::to_string(10 + i) + ".txt");
    std::ofstream(old) << "old";
    fs::last_write_time(old, now - std::chrono::hours(100 - i));  // the first five are oldest
  }
  std::ofstream(logsDir() / "keep.TXT") << "x";

  ASSERT_NO_FATAL_FAILURE(launchReady());
  quitCleanly();

  const std::string logFile = ready["log_file"];
  EXPECT_TRUE(std::regex_match(
      logFile, std::regex(R"(C:\\users\\.+\\AppData\\Local\\KelvoraRecorder\\logs\\)"
                          R"(engine_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")))
      << logFile;
  int txt = 0;
  for (const auto& entry : fs::directory_iterator(logsDir()))
    txt += entry.path().extension() == ".txt";
  EXPECT_EQ(txt, 21) << "the 20 newest older logs and this run's";
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(fs::exists(logsDir() / ("engine_2020-01-01_00-00-" + std::to_string(10 + i) + ".txt")));
  EXPECT_TRUE(fs::exists(logsDir() / "keep.TXT"));

  // A text-mode file: every line ends in CR LF.
  const std::string log = logText();
  const std::string line = R"(\d\d:\d\d:\d\d\.\d{3} \[(error|warn|info)\] .*\r)";
  EXPECT_GE(countMatching(log, line), 5) << log;
  EXPECT_EQ(countMatching(log, R"(.*\[info\] log file: .*\r)"), 1);
  EXPECT_EQ(countMatching(log, R"(.*\[info\] kelvora-engine shut down\r)"), 1);
  EXPECT_EQ(countMatching(log, R"(.*\[info\] video: base \d+x\d+, .*\r)"), 1);
  EXPECT_EQ(countMatching(log, R"(.*\[info\] Initializing D3D11\.\.\.\r)"), 1)
      << "libobs renders with its Direct3D 11 module:\n" << log;
  EXPECT_NE(engine->stderrText().find("[info] kelvora-engine shut down"), std::string::npos);
}

TEST_F(WineTest, AFailedStartIsFatalWithExitCodeTwo) {
  struct Case {
    const char* what;
    Library library;
    std::vector<std::string> env;
    bool removeCore;
    const char* message;
  };
  const Case cases[] = {
      {"libobs refuses to start", Library::Fake, {"KELVORA_FAKE_OBS_STARTUP=fail"}, false,
       "obs_startup failed"},
      {"no modules", Library::Real, {}, true, "required module failed to load: win-capture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installRoot.clear();
    install(std::string("install-") + (c.removeCore ? "nocore" : "refusing"), c.library);
    if (c.removeCore) fs::remove_all(installRoot / "core");
    ASSERT_NO_FATAL_FAILURE(launch(c.env));
    EXPECT_EQ(ready["event"], "fatal");
    EXPECT_EQ(ready["code"], "init_failed");
    EXPECT_EQ(ready["message"], c.message);
    EXPECT_TRUE(ready.contains("log_file"));
    EXPECT_EQ(engine->waitExit(60s), 2);
    EXPECT_EQ(engine->lines().size(), 1u) << "fatal is the only event";
  }
}

TEST_F(WineSessionTest, TheServiceDecides) {
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting(service_->hostAndPort())));
  struct Case {
    int status;
    const char* code;
  };
  for (const Case& c : {Case{200, "not_configured"}, Case{401, "auth_required"},
                        Case{403, "auth_required"}, Case{500, "auth_unavailable"}}) {
    SCOPED_TRACE(c.status);
    Answer answer;
    answer.status = c.status;
    service_->setDefaultAnswer(answer);
    size_t before = service_->requests().size();
    Json result = start();
    EXPECT_EQ(result["code"], c.code) << result.dump() << "\n" << engine->stderrText();
    if (c.status != 200) {
      EXPECT_EQ(result["message"], "Recording requires a verified Kelvora session");
    }

    // The last request of the check carries exactly the token and the version.
    auto requests = service_->requests();
    ASSERT_GT(requests.size(), before);
    const RecordedRequest& last = requests.back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.target, "/api/auth/me");
    HeaderLines expected = {{"Cookie", std::string("TALVIRA_SESSION=") + kToken},
                            {"User-Agent", "KelvoraRecorder"},
                            {"X-Recorder-Version", "0.1.10"}};
    for (const auto& header : expected) {
      EXPECT_NE(std::find(last.headers.begin(), last.headers.end(), header), last.headers.end())
          << header.first << ": " << header.second;
    }
    // Anything before it (the proof of the server's identity) carried no token.
    for (size_t i = before; i + 1 < requests.size(); ++i) EXPECT_FALSE(carriesCookie(requests[i]));
  }
  const std::string log = logText();
  for (const char* line : {"[info] session check: the service refused the session (status 401)",
                           "[info] session check: the service refused the session (status 403)",
                           "[warn] session check failed: the service answered status 500"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find(kToken), std::string::npos) << "the token is logged";
  quitCleanly();
}

TEST_F(WineSessionTest, AForeignAuthorityNeverSeesTheToken) {
  auto otherAuthority = TestAuthority::create("some other authority");
  ASSERT_TRUE(otherAuthority);
  auto foreign = ScriptedSessionService::start(otherAuthority->issue("DNS:localhost,IP:127.0.0.1"));
  ASSERT_TRUE(foreign);
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting(foreign->hostAndPort())));

  EXPECT_EQ(start()["code"], "auth_unavailable");
  EXPECT_GE(foreign->connections(), 1) << "the server was reached";
  for (const RecordedRequest& request : foreign->requests())
    EXPECT_FALSE(carriesCookie(request)) << "the token went to an unverified server";
  expectUnansweredCheckLogged("the authority file does not vouch for the server's certificate");
  quitCleanly();
}

TEST_F(WineSessionTest, WithoutTheAuthorityFileOnlyTheSystemStoreIsTrusted) {
  ASSERT_NO_FATAL_FAILURE(launchReady({"KELVORA_SERVICE_HOST=" + service_->hostAndPort()}));
  EXPECT_EQ(start()["code"], "auth_unavailable");
  for (const RecordedRequest& request : service_->requests())
    EXPECT_FALSE(carriesCookie(request));
  // WinHTTP's own certificate check refuses the handshake (its error code differs between
  // Windows and Wine).
  expectUnansweredCheckLogged("WinHttpSendRequest failed: error 121");
  quitCleanly();
}

TEST_F(WineSessionTest, ASilentServerIsGivenUpAfterTheReceiveLimit) {
  auto silent = SilentListener::start();
  ASSERT_TRUE(silent);
  ASSERT_NO_FATAL_FAILURE(
      launchReady(trusting("localhost:" + std::to_string(silent->port()))));
  auto started = Clock::now();
  EXPECT_EQ(start()["code"], "auth_unavailable");
  auto elapsed = Clock::now() - started;
  std::cout << "[ measured ] silent server given up after "
            << std::chrono::duration<double>(elapsed).count() << " s\n";
  EXPECT_GE(elapsed, 4500ms);
  EXPECT_EQ(silent->connections(), 1);
  // The handshake is what waits for the silent server.
  expectUnansweredCheckLogged("WinHttpSendRequest failed: error 121");
  quitCleanly();
}

TEST_F(WineSessionTest, ARefusedConnectionIsLoggedWithWinHttpsError) {
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting("localhost:" + std::to_string(refusedPort()))));
  EXPECT_EQ(start()["code"], "auth_unavailable");
  expectUnansweredCheckLogged("WinHttpSendRequest failed: error 12029 (ERROR_WINHTTP_CANNOT_CONNECT)");
  quitCleanly();
}

// Non-ASCII names for the installation (so the path libobs loads its modules and effects from)
// and for the Windows user (so AppData, the logs and the modules' configuration folder).
TEST_F(WineTest, NonAsciiHomeAndInstallationFoldersWork) {
  setUser("ren\xC3\xA9" "e-" + std::to_string(::getpid()));
  install("Programme \xC3\xA4\xC3\xB6 \xE6\x9D\xB1");
  ASSERT_NO_FATAL_FAILURE(launchReady());

  const std::string logFile = ready["log_file"];
  EXPECT_NE(logFile.find("\\ren\xC3\xA9" "e-"), std::string::npos) << logFile;
  const std::string log = logText();
  ASSERT_FALSE(log.empty()) << "the log under the non-ASCII home folder is readable from Linux";
  // Every module that loads here (obs-nvenc finds no driver) loads from the non-ASCII
  // installation (a required one missing would be fatal); obs-qsv11 also starts its check program
  // from there.
  for (const char* module :
       {"win-capture", "win-wasapi", "obs-ffmpeg", "obs-outputs", "obs-x264", "obs-qsv11"}) {
    const std::string listed = std::string(R"(.*\[info\] +Z:.*\\Programme \xC3\xA4\xC3\xB6 \xE6\x9D\xB1\\core\\)") +
                               module + R"(\\)" + module + R"(\.dll\r)";
    EXPECT_EQ(countMatching(log, listed), 1) << module << " loaded and listed:\n" << log;
  }
  EXPECT_EQ(log.find("CreateProcessW failed"), std::string::npos) << log;
  quitCleanly();
}

// Arguments reach libobs as UTF-8 (the real libobs keeps them to itself; the fake logs them).
TEST_F(WineTest, ArgumentsReachLibobsAsUtf8) {
  install("Kelvora", Library::Fake);
  ASSERT_NO_FATAL_FAILURE(launch({}, {"--caf\xC3\xA9"}));
  ASSERT_EQ(ready["event"], "ready") << ready.dump() << engine->stderrText();
  EXPECT_EQ(countMatching(logText(), ".*fake libobs: argument 1: --caf\xC3\xA9\r"), 1) << logText();
  quitCleanly();
}

TEST(WindowsUnitTests, PassUnderWine) {
  if (windowsBuildDir().empty() || testWine().empty()) {
    const char* need = std::getenv("KELVORA_REQUIRE_WINDOWS");
    if (need && std::string(need) == "1") FAIL() << "the Windows build or Wine is missing";
    GTEST_SKIP() << "no Windows build or no Wine";
  }
  auto temp = testing_support::TempDir::create("kelvora-wine-unit-");
  ASSERT_TRUE(temp);
  std::vector<std::string> env = {"WINEDEBUG=-all", "TMPDIR=" + temp->path().string()};
  std::unique_ptr<testing_support::TempDir> ownPrefix;
  if (const char* shared = std::getenv("KELVORA_WINE_PREFIX")) {
    env.push_back(std::string("WINEPREFIX=") + shared);
  } else {
    ownPrefix = testing_support::TempDir::create("kelvora-wineprefix-");
    env.push_back("WINEPREFIX=" + ownPrefix->path().string());
  }
  std::string output;
  int status = testing_support::runCommand(
      {testWine().string(),
       (windowsBuildDir() / "windows-tests" / "windows_unit_tests.exe").string()},
      &output, env, std::chrono::seconds(300));
  std::cout << output;
  EXPECT_EQ(status, 0);
  EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos);
}

}  // namespace
}  // namespace wine
