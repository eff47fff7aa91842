#include "platform/capture_types.h"

namespace platform {

const char* const kScreenCaptureType = "monitor_capture";
const char* const kMicCaptureType = "wasapi_input_capture";
const char* const kDesktopCaptureType = "wasapi_output_capture";
const char* const kAudioDeviceProperty = "device_id";
const char* const kMonitorProperty = "monitor_id";
const bool kScreenPropertiesNeedInstance = false;

void setScreenSettings(obs_data_t* settings, const std::string& monitorId) {
  obs_data_set_string(settings, kMonitorProperty, monitorId.c_str());
  obs_data_set_bool(settings, "capture_cursor", true);
}

std::string monitorIdOf(obs_data_t* settings) {
  return obs_data_get_string(settings, kMonitorProperty);
}

}  // namespace platform
