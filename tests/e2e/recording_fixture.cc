/*
 * Builds the chain a recording test stands on and drives a recording over the engine's commands.
 * launchConfigured() calls startServices() when there is no service, and that starts the world
 * when there is none, so a test can enter at either step and keep what it prepared earlier. The
 * authority's certificate goes to ca.pem in the world's folder, and sessionEnvironment() hands the
 * engine that same path, so the two must stay in step.
 */
#include "e2e/recording_fixture.h"

namespace e2e {

void startSessionService(const std::filesystem::path& caFile,
                         std::unique_ptr<session_service::TestAuthority>& authority,
                         std::unique_ptr<session_service::ScriptedSessionService>& service) {
  authority = session_service::TestAuthority::create("kelvora test authority");
  ASSERT_TRUE(authority);
  ASSERT_TRUE(authority->writeCertificatePem(caFile));
  service = session_service::ScriptedSessionService::start(
      authority->issue("DNS:localhost,IP:127.0.0.1"));
  ASSERT_TRUE(service);
}

void RecordingTest::startServices(const testing_world::TestWorld::Options& options) {
  if (!world) {
    // A world that already exists is kept and `options` is then ignored.
    ASSERT_NO_FATAL_FAILURE(startWorld(options));
  }
  ASSERT_NO_FATAL_FAILURE(startSessionService(world->tempDir() / "ca.pem", authority, service));
}

std::vector<std::string> RecordingTest::sessionEnvironment() const {
  return {"KELVORA_SERVICE_HOST=" + service->hostAndPort(),
          "KELVORA_CA_FILE=" + (world->tempDir() / "ca.pem").string()};
}

void RecordingTest::launchConfigured(const std::vector<std::string>& extraEnv,
                                     const std::filesystem::path& executable) {
  if (!service) {
    // A fatal assertion leaves only its own function; without the wrapper, sessionEnvironment()
    // would go on to dereference a null service.
    ASSERT_NO_FATAL_FAILURE(startServices());
  }
  std::vector<std::string> env = sessionEnvironment();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  ASSERT_NO_FATAL_FAILURE(launchReady(env, executable));
  Json configured = request({{"cmd", "configure"}});
  ASSERT_EQ(configured["event"], "configured") << configured.dump();
  ASSERT_EQ(configured["screen_ok"], true);
}

Json RecordingTest::startCommand() const {
  return {{"cmd", "start"}, {"session", "valid-session_token+/="}, {"directory", recordings().string()}};
}

Json RecordingTest::startRecording(const Json& command) {
  Json started = request(command, 60s);
  EXPECT_EQ(started["event"], "recording_started") << started.dump() << engine->stderrText();
  return started;
}

Json RecordingTest::stopRecording() {
  Json stopping = request({{"cmd", "stop"}});
  EXPECT_EQ(stopping, Json({{"event", "recording_stopping"}}));
  auto stopped = engine->nextAnswer(60s);
  EXPECT_TRUE(stopped) << engine->stderrText();
  // After a timeout the caller gets an empty object, so its own checks fail instead of reading an
  // empty optional.
  return stopped.value_or(Json::object());
}

}  // namespace e2e
