// The requests a kelvora-test-world client may make while the world runs, one JSON object per
// line, each answered with one JSON object.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "session_service/scripted_session_service.h"
#include "world/test_world.h"
#include "world/tone.h"

namespace world_program {

using Json = nlohmann::json;

// What one running world holds for its requests.
struct RunningWorld {
  testing_world::TestWorld& world;
  session_service::ScriptedSessionService& service;
  std::vector<std::unique_ptr<testing_world::Tone>> tones;
};

// {"answer_next": {"status": 401, "body": "...", "delay_ms": 0}}: the session service's next
// answer (status and body default to 200 and a valid session).
// {"tone": {"into": "desktop" | "microphone", "hz": 440, "amplitude": 0.3}}: a tone that plays
// until the world ends.
// {"requests": true}: how many session checks the service has answered so far.
// The answer is {"ok": true, ...} or {"ok": false, "error": "..."}.
Json handleRequest(RunningWorld& running, const Json& request);

}  // namespace world_program
