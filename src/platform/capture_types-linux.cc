#include "platform/capture_types.h"

#include <charconv>
#include <cstdlib>

namespace platform {

const char* const kMicCaptureType = "pulse_input_capture";
const char* const kDesktopCaptureType = "pulse_output_capture";
const char* const kAudioDeviceProperty = "device_id";
const char* const kDialogMonitorId = "portal";

namespace {

// No X screen has this number, so a monitor id that is not a screen number captures nothing
// instead of silently capturing screen 0.
constexpr long long kNoScreen = 1 << 20;

// The X capture always keeps its image in shared memory.
void setX11Settings(obs_data_t* settings, const std::string& monitorId, bool /*cpuFrames*/) {
  long long screen = 0;  // an empty id means the first screen
  if (!monitorId.empty()) {
    const char* end = monitorId.data() + monitorId.size();
    auto [ptr, ec] = std::from_chars(monitorId.data(), end, screen);
    if (ec != std::errc() || ptr != end || screen < 0 || screen >= kNoScreen) screen = kNoScreen;
  }
  obs_data_set_int(settings, "screen", screen);
  obs_data_set_bool(settings, "show_cursor", true);
}

std::string x11MonitorOf(obs_data_t* settings) {
  return std::to_string(obs_data_get_int(settings, "screen"));
}

// The portal's capture takes its screen from the system's dialog (or from its restore token):
// there is only the one choice, whatever the id says.
void setPortalSettings(obs_data_t* settings, const std::string&, bool) {
  obs_data_set_bool(settings, "ShowCursor", true);
}

std::string portalMonitorOf(obs_data_t*) { return kDialogMonitorId; }

// Asking libobs 29 for xshm_input's properties without an instance crashes it.
constexpr ScreenCapture kX11Capture = {"xshm_input", "screen", true, setX11Settings,
                                       x11MonitorOf, nullptr};
// A Wayland compositor lets no client read the screen; its ScreenCast portal asks the user and
// hands over a PipeWire stream.
constexpr ScreenCapture kPortalCapture = {"pipewire-screen-capture-source", nullptr, false,
                                          setPortalSettings, portalMonitorOf, "RestoreToken"};

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0];
}

}  // namespace

const ScreenCapture* chooseScreenCapture(bool (*registered)(const char*), std::string& reason) {
  const bool wayland = isSet("WAYLAND_DISPLAY");
  if (wayland && registered(kPortalCapture.type)) {
    reason = "a Wayland session whose ScreenCast portal is there: the portal's PipeWire stream";
    return &kPortalCapture;
  }
  // xshm_input is registered only when libobs runs on an X display (XWayland's on Wayland).
  if (registered(kX11Capture.type)) {
    reason = wayland ? "a Wayland session without the ScreenCast portal: X11 through XWayland "
                       "(only XWayland's windows are seen)"
                     : "an X11 session";
    return &kX11Capture;
  }
  reason = wayland ? "a Wayland session without the ScreenCast portal, and no X display"
                   : "no X display and no Wayland session";
  return nullptr;
}

}  // namespace platform
