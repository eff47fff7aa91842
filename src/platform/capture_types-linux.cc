#include "platform/capture_types.h"

#include <charconv>


namespace platform {

const char* const kScreenCaptureType = "xshm_input";
const char* const kMicCaptureType = "pulse_input_capture";
const char* const kDesktopCaptureType = "pulse_output_capture";
const char* const kAudioDeviceProperty = "device_id";
const char* const kMonitorProperty = "screen";
// Asking libobs 29 for xshm_input's properties without an instance crashes it.
const bool kScreenPropertiesNeedInstance = true;

namespace {

// No X screen has this number, so a monitor id that is not a screen number captures nothing
// instead of silently capturing screen 0.
constexpr long long kNoScreen = 1 << 20;

}  // namespace

// The X capture always keeps its image in shared memory.
void setScreenSettings(obs_data_t* settings, const std::string& monitorId, bool /*cpuFrames*/) {
  long long screen = 0;  // an empty id means the first screen
  if (!monitorId.empty()) {
    const char* end = monitorId.data() + monitorId.size();
    auto [ptr, ec] = std::from_chars(monitorId.data(), end, screen);
    if (ec != std::errc() || ptr != end || screen < 0 || screen >= kNoScreen) screen = kNoScreen;
  }
  obs_data_set_int(settings, kMonitorProperty, screen);
  obs_data_set_bool(settings, "show_cursor", true);
}

std::string monitorIdOf(obs_data_t* settings) {
  return std::to_string(obs_data_get_int(settings, kMonitorProperty));
}

}  // namespace platform
