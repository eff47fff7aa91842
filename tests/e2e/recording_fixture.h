// Base of the recording tests: the engine in a private world with a local session service it
// trusts, capture configured on request.
#pragma once

#include <memory>

#include "e2e/engine_fixture.h"
#include "session_service/scripted_session_service.h"
#include "session_service/test_authority.h"

namespace e2e {

// A local session service with a certificate from a fresh test authority, whose own
// certificate goes to `caFile` for the engine to trust (test failures when either fails).
void startSessionService(const std::filesystem::path& caFile,
                         std::unique_ptr<session_service::TestAuthority>& authority,
                         std::unique_ptr<session_service::ScriptedSessionService>& service);

class RecordingTest : public EngineTest {
 protected:
  // Starts the world (if none yet) and the session service; the engine still needs launch().
  void startServices(const testing_world::TestWorld::Options& options = {});
  // Engine environment entries that point the session check at the local service.
  std::vector<std::string> sessionEnvironment() const;
  // startServices(), then the engine, then `configure`.
  void launchConfigured(const std::vector<std::string>& extraEnv = {},
                        const std::filesystem::path& executable = {});

  // A start command with a valid session into `recordings`.
  Json startCommand() const;
  // Sends `start` and expects `recording_started`.
  Json startRecording(const Json& command);
  // Sends `stop` and waits for `recording_stopped` (after `recording_stopping`).
  Json stopRecording();

  std::filesystem::path recordings() const { return world->tempDir() / "recordings"; }

  std::unique_ptr<session_service::TestAuthority> authority;
  std::unique_ptr<session_service::ScriptedSessionService> service;
};

}  // namespace e2e
