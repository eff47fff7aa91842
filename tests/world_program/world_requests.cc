/*
 * Maps one parsed request to one JSON reply by the key it contains, passing the options on to the
 * running world's session service or sound server. Options left out fall back to defaults, and
 * refusals travel back as ordinary replies. Started tones are stored in the RunningWorld, so they
 * outlive the request.
 */
#include "world_program/world_requests.h"

#include <chrono>
#include <string>

namespace world_program {

namespace {

Json failure(const std::string& what) { return {{"ok", false}, {"error", what}}; }

Json answerNext(RunningWorld& running, const Json& options) {
  if (!options.is_object()) return failure("answer_next takes an object");
  session_service::Answer answer;
  answer.status = options.value("status", 200);
  answer.body = options.value("body", answer.body);
  answer.delay = std::chrono::milliseconds(options.value("delay_ms", 0));
  running.service.answerNext(answer);
  return {{"ok", true}};
}

Json playTone(RunningWorld& running, const Json& options) {
  if (!options.is_object()) return failure("tone takes an object");
  testing_world::PulseWorld* pulse = running.world.pulse();
  if (!pulse) return failure("this world has no sound server");
  const std::string into = options.value("into", "desktop");
  const double hz = options.value("hz", 440.0), amplitude = options.value("amplitude", 0.3);
  std::string error;
  std::unique_ptr<testing_world::Tone> tone;
  if (into == "desktop")
    tone = pulse->playIntoDesktop(hz, amplitude, &error);
  else if (into == "microphone")
    tone = pulse->playIntoMicrophone(hz, amplitude, &error);
  else
    return failure("tone: \"into\" is desktop or microphone");
  if (!tone) return failure(error);
  // The list now owns the tone and keeps it alive after this reply; main clears the list before
  // the sound server goes.
  running.tones.push_back(std::move(tone));
  return {{"ok", true}};
}

}  // namespace

Json handleRequest(RunningWorld& running, const Json& request) {
  // main parses with exceptions off, so a malformed line arrives as a discarded value, fails this
  // test and still gets a reply.
  if (!request.is_object()) return failure("a request is a JSON object");
  if (request.contains("answer_next")) return answerNext(running, request["answer_next"]);
  if (request.contains("tone")) return playTone(running, request["tone"]);
  if (request.contains("requests"))
    return {{"ok", true}, {"count", running.service.requests().size()}};
  return failure("unknown request");
}

}  // namespace world_program
