// Fake H.264 encoder types standing in for hardware encoders this machine does not have.
#include <obs-module.h>

#include <string>

#include "fake_registrations.h"

namespace kelvora_fakes {

namespace {

// Registration data; libobs keeps pointers into it until it shuts down, then hands it back to
// free_type_data.
struct FakeEncoderType {
  std::string id;
  std::string name;
};

const char* encoderName(void* typeData) { return static_cast<FakeEncoderType*>(typeData)->name.c_str(); }

// libobs calls create() only when an output initialises its encoders, so failing here is what
// makes obs_output_start fail while obs_video_encoder_create still succeeds.
void* refuseToCreate(obs_data_t*, obs_encoder_t* encoder) {
  obs_encoder_set_last_error(encoder, kRefusedStartError);
  blog(LOG_WARNING, "[kelvora-fake-module] encoder '%s' refuses to start",
       obs_encoder_get_name(encoder));
  return nullptr;
}

void destroyNothing(void*) {}

bool encodeNothing(void*, encoder_frame*, encoder_packet*, bool* received) {
  *received = false;
  return false;
}

size_t audioFrameSize(void*) { return 1024; }

}  // namespace

void registerFakeEncoder(const FakeEncoderEntry& entry) {
  const bool uncreatable = entry.behaviour == FakeEncoderBehaviour::Uncreatable;
  auto* type = new FakeEncoderType{
      entry.id, std::string("Kelvora fake encoder (") +
                    (uncreatable ? "uncreatable" : "refuses start") + ")"};

  obs_encoder_info info = {};
  info.id = type->id.c_str();
  // obs_video_encoder_create returns NULL only when the registered type is not video, so an
  // uncreatable encoder is an audio type that still names the H.264 codec.
  info.type = uncreatable ? OBS_ENCODER_AUDIO : OBS_ENCODER_VIDEO;
  info.codec = "h264";
  info.get_name = encoderName;
  info.create = refuseToCreate;
  info.destroy = destroyNothing;
  info.encode = encodeNothing;
  info.get_frame_size = audioFrameSize;
  info.type_data = type;
  info.free_type_data = [](void* data) { delete static_cast<FakeEncoderType*>(data); };
  obs_register_encoder(&info);
}

}  // namespace kelvora_fakes
