// The three capture sources: configure, release, fitting the video to the screen, and levels.
#include <obs.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "platform/capture_types.h"
#include "proto/channel.h"
#include "proto/json.h"

namespace {

constexpr uint32_t kScreenChannel = 0;
constexpr uint32_t kDesktopChannel = 1;
constexpr uint32_t kMicChannel = 2;
// Mixer k is bit k: desktop on mixers 0 and 2, microphone on 0 and 1, so track 1 has both,
// track 2 the microphone alone and track 3 the desktop alone.
constexpr uint32_t kDesktopMixers = 0b101;
constexpr uint32_t kMicMixers = 0b011;

// fitVideoToScreen sleeps the full pause between queries, 59 x 50 ms, so it gives up after about 3
// s; updateAndWait sleeps a fifth of it, 60 x 10 ms, about 0.6 s.
constexpr int kSizeQueries = 60;
constexpr auto kSizeQueryPause = std::chrono::milliseconds(50);

// obs_data_get_string gives "" for a missing field, so an absent id and an empty one both select
// the default device.
std::string orDefault(const char* id) { return id[0] ? id : "default"; }

// Creates the source on first use (with its channel, mixers and meter), else updates it.
void configureAudioSource(OBSSourceAutoRelease& source, LevelMeter& meter, const char* type,
                          const char* name, const std::string& deviceId, uint32_t mixers,
                          uint32_t channel) {
  OBSDataAutoRelease settings = obs_data_create();
  obs_data_set_string(settings, platform::kAudioDeviceProperty, deviceId.c_str());
  // An existing source only gets the new device id: its mixers, channel and attached meter stay as
  // they were set at creation.
  if (source) {
    obs_source_update(source, settings);
    return;
  }
  source = obs_source_create(type, name, settings, nullptr);
  if (!source) return;
  obs_source_set_audio_mixers(source, mixers);
  obs_set_output_source(channel, source);
  meter.attach(source);
}

bool hasPicture(obs_source_t* screen) { return screen && obs_source_get_width(screen) != 0; }

// libobs applies a video source's new settings on its next frame, so the size that it reports
// right after obs_source_update still belongs to the old settings. Waits (bounded) until the
// source says that the update has been applied.
void updateAndWait(obs_source_t* source, obs_data_t* settings) {
  std::atomic<bool> applied{false};
  auto onUpdate = [](void* flag, calldata_t*) { static_cast<std::atomic<bool>*>(flag)->store(true); };
  signal_handler_t* signals = obs_source_get_signal_handler(source);
  // Connected before the update, otherwise a signal raised between the two calls would be missed
  // and the whole wait spent.
  signal_handler_connect(signals, "update", onUpdate, &applied);
  obs_source_update(source, settings);
  for (int query = 0; query < kSizeQueries && !applied; ++query)
    std::this_thread::sleep_for(kSizeQueryPause / 5);
  // `applied` lives on this stack frame, so the handler must be gone before returning, also after
  // a timeout.
  signal_handler_disconnect(signals, "update", onUpdate, &applied);
}

}  // namespace

void Engine::cmdConfigure(obs_data_t* cmd) {
  std::string monitorId = obs_data_get_string(cmd, "monitor_id");
  const std::string micId = orDefault(obs_data_get_string(cmd, "mic_id"));
  const std::string desktopId = orDefault(obs_data_get_string(cmd, "desktop_id"));

  // The screen being recorded cannot change; the audio devices still may.
  if (recState != RecState::Idle && !monitorId.empty() && screenSource) {
    OBSDataAutoRelease current = obs_source_get_settings(screenSource);
    std::string currentId = screenCapture->monitorIdOf(current);
    if (currentId != monitorId) {
      proto::sendError("busy", "cannot change screen while recording");
      monitorId = currentId;
    }
  }

  const bool audioOnly = recState == RecState::Idle && obs_data_get_bool(cmd, "audio_only");
  if (audioOnly) {
    obs_set_output_source(kScreenChannel, nullptr);
    screenSource = nullptr;
    screenFitPending = false;
  } else if (!screenCapture) {
    blog(LOG_WARNING, "screen capture: none available: %s", noScreenCaptureReason.c_str());
  } else {
    OBSDataAutoRelease settings = obs_data_create();
    screenCapture->setSettings(settings, monitorId, !gpuConversion);
    if (screenSource) {
      updateAndWait(screenSource, settings);
    } else {
      // A capture that asks the system for its screen takes the token of the last screen the
      // user chose, so that the dialog shows only when there is none (or it is refused).
      if (screenCapture->restoreTokenKey && screenToken) {
        const std::string& token = screenToken->load();
        if (ScreenToken::wellFormed(token))
          obs_data_set_string(settings, screenCapture->restoreTokenKey, token.c_str());
        else if (!token.empty())
          blog(LOG_WARNING, "screen capture: the kept restore token is not one a portal gives; "
               "the system's dialog asks for the screen");
      }
      screenSource = obs_source_create(screenCapture->type, "kelvora: screen", settings, nullptr);
      obs_set_output_source(kScreenChannel, screenSource);
    }
  }

  configureAudioSource(desktopSource, desktopMeter, platform::kDesktopCaptureType,
                       "kelvora: desktop audio", desktopId, kDesktopMixers, kDesktopChannel);
  configureAudioSource(micSource, micMeter, platform::kMicCaptureType, "kelvora: microphone",
                       micId, kMicMixers, kMicChannel);

  if (!((audioOnly || screenSource) && micSource && desktopSource)) {
    proto::sendError("source_failed", "failed to create capture sources");
    return;
  }

  if (!audioOnly && screenSource && recState == RecState::Idle) fitVideoToScreen();

  obs_video_info ovi{};
  obs_get_video_info(&ovi);
  const uint32_t fps = ovi.fps_num / (ovi.fps_den < 1 ? 1 : ovi.fps_den);
  const bool screenOk = hasPicture(screenSource);
  proto::sendEvent("configured", [&](obs_data_t* e) {
    proto::setText(e, "monitor_id", monitorId);
    proto::setText(e, "mic_id", micId);
    proto::setText(e, "desktop_id", desktopId);
    obs_data_set_int(e, "base_width", ovi.base_width);
    obs_data_set_int(e, "base_height", ovi.base_height);
    obs_data_set_int(e, "output_width", ovi.output_width);
    obs_data_set_int(e, "output_height", ovi.output_height);
    obs_data_set_int(e, "fps", fps);
    obs_data_set_bool(e, "screen_ok", screenOk);
  });
}

void Engine::fitVideoToScreen() {
  // The capture reports its size only once it has grabbed the screen; one that asks the system
  // for it hears the answer only while the desktop's events are handled.
  uint32_t width = 0, height = 0;
  screenFitPending = false;
  for (int query = 0; query < kSizeQueries; ++query) {
    onDesktopEvents();
    width = obs_source_get_width(screenSource);
    height = obs_source_get_height(screenSource);
    if (width && height) break;
    if (query + 1 < kSizeQueries) std::this_thread::sleep_for(kSizeQueryPause);
  }
  if (!width || !height) {
    if (screenCapture && screenCapture->restoreTokenKey) {
      // The main loop must go on (ping, levels, quit) while the user picks the screen.
      blog(LOG_WARNING, "screen capture: the ScreenCast portal has given no screen within %d ms "
           "(its dialog may be open, or it was cancelled); screen_ok turns true once it does",
           kSizeQueries * static_cast<int>(kSizeQueryPause.count()));
      screenFitPending = true;
    } else {
      blog(LOG_WARNING, "screen capture reports no size");
    }
    return;
  }
  fitVideoTo(width, height);
}

void Engine::fitVideoTo(uint32_t width, uint32_t height) {
  if (width == baseWidth && height == baseHeight) return;
  std::string errorText;
  if (!resetVideo(width, height, errorText)) proto::sendError("video_reset_failed", errorText);
}

void Engine::cmdRelease() {
  if (recState != RecState::Idle) {
    proto::sendError("busy", "cannot release sources while recording");
    return;
  }
  micMeter.detach();
  desktopMeter.detach();
  for (uint32_t channel : {kScreenChannel, kDesktopChannel, kMicChannel})
    obs_set_output_source(channel, nullptr);
  screenSource = nullptr;
  screenFitPending = false;
  micSource = nullptr;
  desktopSource = nullptr;
  blog(LOG_INFO, "capture sources released");
  proto::sendEvent("released");
}

void Engine::sendLevels(uint64_t now) {
  // All values are gathered before sendEvent, which keeps the meter and source calls out of the
  // output lock.
  const double micDb = micMeter.takePeak();
  const bool micReceiving = micMeter.receiving(now);
  const double desktopDb = desktopMeter.takePeak();
  const bool desktopReceiving = desktopMeter.receiving(now);
  const bool screenOk = hasPicture(screenSource);
  proto::sendEvent("levels", [&](obs_data_t* e) {
    obs_data_set_double(e, "mic_db", micDb);
    obs_data_set_bool(e, "mic_receiving", micReceiving);
    obs_data_set_double(e, "desktop_db", desktopDb);
    obs_data_set_bool(e, "desktop_receiving", desktopReceiving);
    obs_data_set_bool(e, "screen_ok", screenOk);
  });
}
