// The Windows engine recording under Wine with the real libobs, in a world of its own: a virtual
// display for Wine's X11 driver and a private PulseAudio server, which the test Wine's audio
// driver presents as WASAPI devices (the speakers' sound captured through loopback, as on
// Windows).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/colour_bars.h"
#include "e2e/track_tones.h"
#include "wine/wine_engine.h"

namespace wine {

class WineRecordingTest : public WineSessionTest {
 protected:
  void SetUp() override;

  virtual testing_world::TestWorld::Options worldOptions() const { return {}; }

  // The desktop's tone into the speakers and the microphone's into its feed
  // (e2e::kDesktopToneHz, e2e::kMicToneHz), each at kToneAmplitude, until the test ends.
  void playBothTones();
  static constexpr double kToneAmplitude = 0.3;  // a peak of -10.5 dBFS
  // The first `levels` report within `timeout` in which both devices receive sound louder than
  // -30 dB, or the last report seen (null if none came). Wine's capture delivers its first packet
  // 0.9 to 1.4 s after it starts.
  Json levelsOnceBothSound(std::chrono::seconds timeout = 15s);

  // Starts a recording into <temp>/<name> (the engine launched and configured) and gives the
  // file as Linux sees it; empty (and a failure) when it does not start.
  std::filesystem::path startRecording(const std::string& name);
  // Waits for the `stats` report that counts at least `ms` of the recording.
  void waitUntilRecorded(int64_t ms);
  // Stops the recording, which must end well.
  void stopRecording();
  // Stops the recording and quits the engine.
  void stopAndQuit();

  // The recording that `started` named, in `folder` as Linux sees it.
  static std::filesystem::path recordingIn(const std::filesystem::path& folder,
                                           const Json& started);

  // Records about three seconds into <temp>/<name> with frames converted to NV12 on the
  // `conversion` side ("cpu", "gpu"), quits, and gives the file as Linux sees it. The monitor is
  // the capture's default, or with `listedMonitor` the first that `devices` lists, as the app
  // chooses one (desktop duplication has no default).
  void recordAFewSeconds(const std::string& conversion, const std::string& name,
                         std::filesystem::path* file, bool listedMonitor = false);

  // The colour bars on the display, recorded through the CPU path and then the GPU path into
  // `bars` ("CPU", "GPU"); `checkLog` looks at each run's log, told whether it converted on the
  // CPU.
  void recordBarsBothWays(bool listedMonitor,
                          const std::function<void(const std::string& log, bool cpu)>& checkLog,
                          std::map<std::string, std::vector<e2e::Yuv>>* bars);

  static std::vector<std::string> names(const Json& devices);

 private:
  std::unique_ptr<testing_world::Tone> desktopTone_, micTone_;
};

}  // namespace wine
