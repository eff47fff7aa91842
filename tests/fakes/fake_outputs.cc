// Fake encoded output types whose stop never comes (or comes only when forced).
#include <obs-module.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fake_registrations.h"

namespace kelvora_fakes {

namespace {

// Registration data; libobs keeps pointers into it until it shuts down, then hands it back to
// free_type_data.
struct FakeOutputType {
  std::string id;
  std::string name;
  FakeOutputBehaviour behaviour;
};

// One output instance; holds its own copy of the behaviour because obs_shutdown frees type
// tables before it destroys outputs that were never released.
struct FakeOutput {
  obs_output_t* output;
  FakeOutputBehaviour behaviour;
};

const char* outputName(void* typeData) { return static_cast<FakeOutputType*>(typeData)->name.c_str(); }

void* createOutput(obs_data_t*, obs_output_t* output) {
  auto* type = static_cast<FakeOutputType*>(obs_output_get_type_data(output));
  return new FakeOutput{output, type->behaviour};
}

void destroyOutput(void* data) { delete static_cast<FakeOutput*>(data); }

bool startOutput(void* data) {
  auto* self = static_cast<FakeOutput*>(data);
  if (!obs_output_can_begin_data_capture(self->output, 0)) return false;
  if (!obs_output_initialize_encoders(self->output, 0)) return false;
  // Like a real file output, leaves its (empty) file at the path it was given.
  obs_data_t* settings = obs_output_get_settings(self->output);
  if (FILE* file = std::fopen(obs_data_get_string(settings, "path"), "wb")) std::fclose(file);
  obs_data_release(settings);
  return obs_output_begin_data_capture(self->output, 0);
}

bool findOutput(void* param, obs_output_t* output) {
  auto** wanted = static_cast<obs_output_t**>(param);
  if (output != *wanted) return true;
  *wanted = nullptr;
  return false;
}

// obs_output_destroy unlists the output first, then force-stops it and waits for the stop with
// no time limit; an output still listed is being stopped by a caller, not torn down.
bool beingDestroyed(obs_output_t* output) {
  obs_output_t* wanted = output;
  obs_enum_outputs(findOutput, &wanted);
  return wanted != nullptr;
}

// libobs raises "stop" before its data-capture thread marks the output inactive; waiting for that
// (bounded) lets a caller that releases the output on "stop" find it inactive, so destruction
// does not stop it, and raise "stop", a second time.
void waitUntilInactive(obs_output_t* output) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 1000 && obs_output_active(output); ++i) std::this_thread::sleep_for(5ms);
}

// obs_output_stop passes the current time, obs_output_force_stop and destruction pass 0.
void stopOutput(void* data, uint64_t ts) {
  auto* self = static_cast<FakeOutput*>(data);
  const bool forced = ts == 0;
  const char* name = obs_output_get_name(self->output);
  if (beingDestroyed(self->output)) {
    // Without this, releasing the output or obs_shutdown would hang for good.
    blog(LOG_INFO, "[kelvora-fake-module] output '%s' ends capture: it is being destroyed", name);
    obs_output_end_data_capture(self->output);
    return;
  }
  if (forced && self->behaviour == FakeOutputBehaviour::IgnoresGracefulStop) {
    blog(LOG_INFO, "[kelvora-fake-module] output '%s' ends capture on the forced stop", name);
    obs_output_end_data_capture(self->output);
    waitUntilInactive(self->output);
    return;
  }
  blog(LOG_INFO, "[kelvora-fake-module] output '%s' ignores the %s stop", name,
       forced ? "forced" : "graceful");
}

// Packets are dropped; libobs releases them after this returns. NULL arrives on encoder errors.
void dropPacket(void*, encoder_packet*) {}

uint64_t noBytes(void*) { return 0; }

}  // namespace

void registerFakeOutput(const FakeOutputEntry& entry) {
  const bool graceful = entry.behaviour == FakeOutputBehaviour::IgnoresGracefulStop;
  auto* type = new FakeOutputType{
      entry.id,
      std::string("Kelvora fake output (") + (graceful ? "ignores graceful stop" : "ignores stop") + ")",
      entry.behaviour};

  obs_output_info info = {};
  info.id = type->id.c_str();
  info.flags = OBS_OUTPUT_AV | OBS_OUTPUT_ENCODED | OBS_OUTPUT_MULTI_TRACK;
  info.encoded_video_codecs = "h264";
  info.encoded_audio_codecs = "aac";
  info.get_name = outputName;
  info.create = createOutput;
  info.destroy = destroyOutput;
  info.start = startOutput;
  info.stop = stopOutput;
  info.encoded_packet = dropPacket;
  info.get_total_bytes = noBytes;
  info.type_data = type;
  info.free_type_data = [](void* data) { delete static_cast<FakeOutputType*>(data); };
  obs_register_output(&info);
}

}  // namespace kelvora_fakes
