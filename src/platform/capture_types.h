// The capture source types of this system's plug-ins and how a monitor id maps onto the screen
// capture's settings. One implementation per system (capture_types-linux.cc and -win32.cc).
#pragma once

#include <obs.h>

#include <string>

namespace platform {

extern const char* const kScreenCaptureType;
extern const char* const kMicCaptureType;
extern const char* const kDesktopCaptureType;
// List property of the audio capture types that names their devices.
extern const char* const kAudioDeviceProperty;
// List property of the screen capture type that names the monitors.
extern const char* const kMonitorProperty;
// The screen capture gives its properties only through an instance of its own.
extern const bool kScreenPropertiesNeedInstance;

// Settings of the screen capture for `monitorId`, with the cursor shown. `cpuFrames`: the
// frames are converted on the CPU, so the capture should keep its image in system memory where
// it can.
void setScreenSettings(obs_data_t* settings, const std::string& monitorId, bool cpuFrames);

// The monitor id that a screen capture's settings hold.
std::string monitorIdOf(obs_data_t* settings);

}  // namespace platform
