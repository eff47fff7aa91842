// Which screen capture this session has, and what a capture whose screen is chosen in the
// system's dialog needs from the main loop: the desktop's events, its restore token, and the
// video fitted to a screen that arrives after configure stopped waiting for it.
#include <obs.hpp>

#include <cstring>

#include "engine/engine.h"
#include "platform/desktop_events.h"
#include "util/paths.h"

namespace {

// obs_source_create() with a type that no module registered still gives a source, one that
// never shows anything: the type must be asked for first.
bool inputTypeRegistered(const char* type) {
  const char* id = nullptr;
  for (size_t i = 0; obs_enum_input_types(i, &id); ++i)
    if (std::strcmp(id, type) == 0) return true;
  return false;
}

}  // namespace

void Engine::chooseScreenCapture() {
  std::string reason;
  screenCapture = platform::chooseScreenCapture(inputTypeRegistered, reason);
  if (!screenCapture) {
    noScreenCaptureReason = reason;
    blog(LOG_WARNING, "screen capture: none: %s", reason.c_str());
    return;
  }
  blog(LOG_INFO, "screen capture: %s, for %s", screenCapture->type, reason.c_str());
  if (screenCapture->restoreTokenKey)
    screenToken.emplace(userDataDir("screencast") / "restore_token");
}

void Engine::onDesktopEvents() {
  platform::dispatchDesktopEvents();
  keepScreenToken();
  fitArrivedScreen();
}

void Engine::keepScreenToken() {
  // The capture writes its new token into its settings once the portal has started the
  // session (its "save" signal comes just before that), so the settings are read after the
  // events have been handled.
  if (!screenSource || !screenToken) return;
  OBSDataAutoRelease settings = obs_source_get_settings(screenSource);
  const char* token = obs_data_get_string(settings, screenCapture->restoreTokenKey);
  if (!screenToken->keep(token))
    blog(LOG_WARNING, "screen capture: cannot keep the restore token in %s",
         utf8FromPath(screenToken->file()).c_str());
}

void Engine::fitArrivedScreen() {
  if (!screenFitPending || !screenSource || recState != RecState::Idle) return;
  const uint32_t width = obs_source_get_width(screenSource);
  const uint32_t height = obs_source_get_height(screenSource);
  if (!width || !height) return;
  screenFitPending = false;
  blog(LOG_INFO, "screen capture: the ScreenCast portal gave a screen of %ux%u", width, height);
  fitVideoTo(width, height);
}
