// Every refusal of `start` is the only answer to it, and the engine stays usable afterwards.
#include <fstream>
#include <set>

#include "e2e/recording_fixture.h"
#include "e2e/small_disk.h"
#include "support/subprocess.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class RecordingRefusalTest : public RecordingTest {
 protected:
  // Sends `command` and expects exactly `code` / `message` as its only answer.
  void expectRefusal(const Json& command, const std::string& code, const std::string& message) {
    EXPECT_EQ(request(command, 30s),
              Json({{"event", "error"}, {"code", code}, {"message", message}}))
        << command.dump();
    // A second answer to `command` would arrive here in place of the pong.
    EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}})) << "nothing else came";
  }

  static session_service::Answer answer(int status, const std::string& body) {
    session_service::Answer a;
    a.status = status;
    a.body = body;
    return a;
  }

  // Changes one field of a valid start command, so a refusal can be put down to that field alone.
  Json startWith(const std::string& key, const Json& value) const {
    Json command = startCommand();
    command[key] = value;
    return command;
  }
};

TEST_F(RecordingRefusalTest, EachCheckRefusesWithItsOwnError) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_NO_FATAL_FAILURE(launchReady(sessionEnvironment()));
  const std::string session = "Recording requires a verified Kelvora session";

  // The session comes first, even before the configuration.
  expectRefusal({{"cmd", "start"}}, "auth_required", session);
  expectRefusal(startWith("session", "has space"), "auth_required", session);
  EXPECT_EQ(service->connections(), 0) << "malformed tokens are refused without a connection";
  // With nothing scripted the service accepts the session, so the start gets as far as the missing
  // configuration. Seven starts reach the service before the count below: this one, three with
  // scripted answers, one after the audio-only `configure` and two with bad directories.
  expectRefusal(startCommand(), "not_configured", "send 'configure' before 'start'");
  // Each scripted answer serves the one start after it. A 401 is a verdict on the session and
  // gives auth_required; a 500, or a 200 whose body names no user, settles nothing and gives
  // auth_unavailable.
  service->answerNext(answer(401, ""));
  expectRefusal(startCommand(), "auth_required", session);
  service->answerNext(answer(500, ""));
  expectRefusal(startCommand(), "auth_unavailable", session);
  service->answerNext(answer(200, R"({"id":""})"));
  expectRefusal(startCommand(), "auth_unavailable", session);

  // An audio-only `configure` leaves the engine without a screen, which `start` counts as not
  // configured. The plain one below brings the screen back so that the later starts reach the
  // directory checks.
  ASSERT_EQ(request({{"cmd", "configure"}, {"audio_only", true}})["screen_ok"], false);
  expectRefusal(startCommand(), "not_configured", "send 'configure' before 'start'");
  ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true);

  expectRefusal(startWith("directory", ""), "bad_path", "no output directory given");
  // A regular file as parent makes directory creation fail whatever rights the test runs with,
  // root included.
  const fs::path blocker = world->tempDir() / "a-file";
  std::ofstream(blocker) << "not a folder";
  const std::string below = (blocker / "recordings").string();
  expectRefusal(startWith("directory", below), "bad_path", "cannot create directory: " + below);

  // Every start that passed the token rules asked the service once.
  EXPECT_EQ(service->requests().size(), 7u);
  // The log tells the refusals apart, which the events cannot.
  const std::string log = logText();
  for (const char* line :
       {"[info] session check: no session token", "[info] session check: the session token is malformed",
        "[info] session check: the service refused the session (status 401)",
        "[warn] session check failed: the service answered status 500",
        "[warn] session check failed: the answer names no user"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("valid-session_token"), std::string::npos) << "the token is logged";

  // After all that, a start goes through; during it, the session is still checked first.
  startRecording(startCommand());
  expectRefusal({{"cmd", "start"}, {"directory", recordings().string()}}, "auth_required", session);
  expectRefusal(startCommand(), "busy", "recording is already in progress");
  Json stopped = stopRecording();
  EXPECT_EQ(stopped["reason"], "ok");
  expectRefusal({{"cmd", "stop"}}, "not_recording", "no recording in progress");
  quitCleanly();
}

TEST_F(RecordingRefusalTest, ANearlyFullDiskIsRefused) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  // The 16 MiB limit is far below 1 GB, so the disk counts as nearly full while still empty. The
  // world must exist before tempDir() is used, hence startServices() above; launchConfigured()
  // then reuses those services.
  SmallDisk disk(world->tempDir() / "small", 16 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  ASSERT_NO_FATAL_FAILURE(launchConfigured());
  const fs::path target = world->tempDir() / "small" / "rec";
  expectRefusal(startWith("directory", target.string()), "low_disk",
                "less than 1 GB free on the target disk");
  EXPECT_TRUE(fs::is_directory(target)) << "the folder made before the test stays";
  EXPECT_TRUE(fs::is_empty(target));
  quitCleanly();
}

TEST_F(RecordingRefusalTest, TwoStartsInOneSecondNeverShareAFile) {
  ASSERT_NO_FATAL_FAILURE(launchConfigured());
  std::set<std::string> files;
  // File names carry the time only to the second, and each recording is stopped right after it
  // starts, so neighbours can fall in the same second. The set drops duplicates: two equal names
  // would leave 2 entries, not 3.
  for (int i = 0; i < 3; ++i) {
    files.insert(startRecording(startCommand()).value("file", ""));
    EXPECT_EQ(stopRecording()["reason"], "ok");
  }
  EXPECT_EQ(files.size(), 3u);
  // Checked after the last stop, so an earlier file removed by a later recording would show up.
  for (const std::string& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  quitCleanly();
}

}  // namespace
}  // namespace e2e
