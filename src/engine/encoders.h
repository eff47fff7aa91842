// The catalogue of H.264 video encoders the engine can record with, in preference order, and
// their fixed settings.
#pragma once

#include <obs.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

// One encoder type the engine knows, with the name reported to the parent.
struct KnownEncoder {
  const char* id;
  const char* label;
  bool hardware;
};

// Preference order: NVENC, AMD, Quick Sync, VA-API (Linux), then x264.
std::span<const KnownEncoder> knownEncoders();

const KnownEncoder* findKnownEncoder(std::string_view id);

// The known encoders among `registered`, in preference order, each once.
std::vector<std::string> pickKnownEncoders(const std::vector<std::string>& registered);

// A new array of {"id", "label", "hardware"} objects for `ids`; the caller owns it.
obs_data_array_t* buildEncoderArray(const std::vector<std::string>& ids);

// A new settings record for encoder `id`; the caller owns it.
obs_data_t* encoderSettingsFor(std::string_view id);
