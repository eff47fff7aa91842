/*
 * Chooses the H.264 encoders on offer from a fixed table whose order is the order of preference.
 * Engine::discoverEncoders intersects it with what libobs has registered, so plug-in modules must
 * be loaded first, and stores the ids in encoderIds. buildEncoderArray describes ids for the
 * "ready" event, and encoderSettingsFor gives an id its rate control.
 */
#include "engine/encoders.h"

#include <obs.hpp>

#include <algorithm>
#include <array>

#include "engine/engine.h"

namespace {

// VA-API is how AMD's and Intel's GPUs encode on Linux, where AMF is not built; obs-ffmpeg
// registers it only where the machine has a render node that can encode H.264.
constexpr std::array<KnownEncoder, 5> kKnownEncoders = {{
    {"obs_nvenc_h264_tex", "NVIDIA NVENC H.264", true},
    {"h264_texture_amf", "AMD AMF H.264", true},
    {"obs_qsv11_v2", "Intel Quick Sync H.264", true},
    {"ffmpeg_vaapi", "VA-API H.264", true},
    {"obs_x264", "x264 (CPU)", false},
}};

}  // namespace

std::span<const KnownEncoder> knownEncoders() { return kKnownEncoders; }

// Points into the static table, so the result stays valid for the whole run; null for an unknown
// id.
const KnownEncoder* findKnownEncoder(std::string_view id) {
  for (const KnownEncoder& row : kKnownEncoders)
    if (id == row.id) return &row;
  return nullptr;
}

// Walks the table, not `registered`, so the table's order wins: {"obs_x264", "ffmpeg_vaapi"} comes
// back as {"ffmpeg_vaapi", "obs_x264"}.
std::vector<std::string> pickKnownEncoders(const std::vector<std::string>& registered) {
  std::vector<std::string> ids;
  for (const KnownEncoder& row : kKnownEncoders)
    if (std::find(registered.begin(), registered.end(), row.id) != registered.end())
      ids.emplace_back(row.id);
  return ids;
}

// The caller owns the returned array. Each item can be released here because the array takes its
// own reference.
obs_data_array_t* buildEncoderArray(const std::vector<std::string>& ids) {
  obs_data_array_t* array = obs_data_array_create();
  for (const std::string& id : ids) {
    const KnownEncoder* row = findKnownEncoder(id);
    OBSDataAutoRelease item = obs_data_create();
    obs_data_set_string(item, "id", id.c_str());
    // An id outside the table is labelled with itself and reported as not hardware.
    obs_data_set_string(item, "label", row ? row->label : id.c_str());
    obs_data_set_bool(item, "hardware", row ? row->hardware : false);
    obs_data_array_push_back(array, item);
  }
  return array;
}

// The caller must release the result.
obs_data_t* encoderSettingsFor(std::string_view id) {
  obs_data_t* s = obs_data_create();
  obs_data_set_int(s, "keyint_sec", 2);
  if (id == "obs_x264") {
    obs_data_set_string(s, "rate_control", "CRF");
    obs_data_set_int(s, "crf", 23);
    obs_data_set_string(s, "preset", "veryfast");
  } else if (id == "obs_nvenc_h264_tex") {
    obs_data_set_string(s, "rate_control", "CQP");
    obs_data_set_int(s, "cqp", 23);
    obs_data_set_string(s, "preset", "p5");
  } else if (id == "h264_texture_amf" || id == "ffmpeg_vaapi") {
    obs_data_set_string(s, "rate_control", "CQP");
    obs_data_set_int(s, "cqp", 23);
    obs_data_set_int(s, "qp", 23);  // the VA-API encoder's name for it
  } else {
    // Reached by obs_qsv11_v2 and by ids the table does not know; 6000 kbps is the target, 9000
    // the peak.
    obs_data_set_string(s, "rate_control", "VBR");
    obs_data_set_int(s, "bitrate", 6000);
    obs_data_set_int(s, "max_bitrate", 9000);
  }
  return s;
}

bool Engine::discoverEncoders(std::string& errorText) {
  std::vector<std::string> registered;
  const char* id = nullptr;
  for (size_t i = 0; obs_enum_encoder_types(i, &id); ++i) registered.emplace_back(id);

  encoderIds = pickKnownEncoders(registered);
  // A hardware module may load and still register nothing (no such GPU, no driver): say which
  // encoders this machine cannot offer.
  for (const KnownEncoder& row : kKnownEncoders)
    if (std::find(encoderIds.begin(), encoderIds.end(), row.id) == encoderIds.end())
      blog(LOG_INFO, "video encoder not available: %s (%s)", row.id, row.label);
  // No match at all is a failure; past this check front() has an element to return.
  if (encoderIds.empty()) {
    errorText = "no H.264 video encoder available";
    return false;
  }
  blog(LOG_INFO, "video encoders available: %llu, preferred: %s",
       static_cast<unsigned long long>(encoderIds.size()),
       encoderIds.front().c_str());
  return true;
}
