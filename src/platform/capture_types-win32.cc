#include "platform/capture_types.h"

namespace platform {

const char* const kMicCaptureType = "wasapi_input_capture";
const char* const kDesktopCaptureType = "wasapi_output_capture";
const char* const kAudioDeviceProperty = "device_id";
const char* const kDialogMonitorId = "";

namespace {

void setMonitorSettings(obs_data_t* settings, const std::string& monitorId, bool cpuFrames) {
  obs_data_set_string(settings, "monitor_id", monitorId.c_str());
  obs_data_set_bool(settings, "capture_cursor", true);
  // The GDI capture (Windows 7, and Wine) then copies the screen into system memory, where the
  // CPU conversion takes it without drawing it. DXGI duplication has no such setting.
  obs_data_set_bool(settings, "compatibility", cpuFrames);
}

std::string monitorOf(obs_data_t* settings) { return obs_data_get_string(settings, "monitor_id"); }

constexpr ScreenCapture kMonitorCapture = {"monitor_capture", "monitor_id", false,
                                           setMonitorSettings, monitorOf, nullptr};

}  // namespace

const ScreenCapture* chooseScreenCapture(bool (*)(const char*), std::string& reason) {
  reason = "the monitor capture";
  return &kMonitorCapture;
}

}  // namespace platform
