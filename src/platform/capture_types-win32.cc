#include "platform/capture_types.h"

namespace platform {

const char* const kScreenCaptureType = "monitor_capture";
const char* const kMicCaptureType = "wasapi_input_capture";
const char* const kDesktopCaptureType = "wasapi_output_capture";
const char* const kAudioDeviceProperty = "device_id";
const char* const kMonitorProperty = "monitor_id";
const bool kScreenPropertiesNeedInstance = false;

void setScreenSettings(obs_data_t* settings, const std::string& monitorId, bool cpuFrames) {
  obs_data_set_string(settings, kMonitorProperty, monitorId.c_str());
  obs_data_set_bool(settings, "capture_cursor", true);
  // The GDI capture (Windows 7, and Wine) then copies the screen into system memory, where the
  // CPU conversion takes it without drawing it. DXGI duplication has no such setting.
  obs_data_set_bool(settings, "compatibility", cpuFrames);
}

std::string monitorIdOf(obs_data_t* settings) {
  return obs_data_get_string(settings, kMonitorProperty);
}

}  // namespace platform
