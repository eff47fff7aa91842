// The capture source types of this system's plug-ins and how a monitor id maps onto the screen
// capture's settings. One implementation per system (capture_types-linux.cc and -win32.cc).
#pragma once

#include <obs.h>

#include <string>

namespace platform {

extern const char* const kMicCaptureType;
extern const char* const kDesktopCaptureType;
// List property of the audio capture types that names their devices.
extern const char* const kAudioDeviceProperty;

// One way of capturing the screen.
struct ScreenCapture {
  const char* type;
  // List property of the type that names the monitors; null when the monitor is chosen in the
  // system's own dialog, so that there is one choice: `dialogMonitorId`.
  const char* monitorProperty;
  // The type gives its properties only through an instance of its own.
  bool propertiesNeedInstance;
  // Settings for `monitorId`, with the cursor shown. `cpuFrames`: the frames are converted on
  // the CPU, so the capture should keep its image in system memory where it can.
  void (*setSettings)(obs_data_t* settings, const std::string& monitorId, bool cpuFrames);
  // The monitor id that the capture's settings hold.
  std::string (*monitorIdOf)(obs_data_t* settings);
  // The capture asks the system for the screen (and may show a dialog) and hands back a token
  // that lets the next capture have the same screen without asking: the settings key that
  // carries it in and out, or null.
  const char* restoreTokenKey;
};

// The id of the one monitor choice of a capture whose screen is chosen in the system's dialog.
extern const char* const kDialogMonitorId;

// Which screen capture this session can use, given which source types the plug-ins registered;
// null when none. `reason` says why, for the log.
const ScreenCapture* chooseScreenCapture(bool (*registered)(const char* type),
                                         std::string& reason);

}  // namespace platform
