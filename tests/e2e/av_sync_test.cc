// Sound and picture stay together in a real recording: the clapper flashes and beeps on the
// virtual screen and on both sound devices at once, the probe measures when the devices really
// showed each clap, and the recording's flash and beep times are compared clap by clap, so the
// test rig's own delays drop out and only the engine's error is left.
#include <cstdio>
#include <sstream>

#include "clap_events.h"
#include "clap_layout.h"
#include "e2e/recording_fixture.h"
#include "recording_scan.h"
#include "world/dies_with_parent.h"

namespace e2e {
namespace {

using testing_support::Subprocess;
using testing_world::PulseWorld;

// Each track's median error: sound within half a 30 fps frame of the picture, either way. Single
// claps scatter with the machine's load; that spread is the soak bench's to show.
constexpr double kMedianBoundMs = 15;

class AvSyncTest : public RecordingTest {
 protected:
  std::unique_ptr<Subprocess> runTool(const std::string& name, std::vector<std::string> args,
                                      bool pipeStdout = false) {
    args.insert(args.begin(), std::string(KELVORA_TOOLS_DIR) + "/" + name);
    Subprocess::Options spawn;
    spawn.argv = testing_world::diesWithParent(args);
    world->applyTo(spawn);
    spawn.pipeStdout = pipeStdout;
    std::string error;
    auto p = Subprocess::start(spawn, &error);
    EXPECT_TRUE(p) << error;
    return p;
  }

  // Records while the clapper claps, for `length` and until the capture has rendered enough
  // fresh frames to catch a fair number of flashes (a starved machine lags most frames), at
  // most 60 s; the probe's log and the file's path come back.
  void recordClaps(std::chrono::seconds length, std::string* probeLog, std::string* file) {
    ASSERT_NO_FATAL_FAILURE(startServices());
    auto clapper = runTool("kelvora-clapper", {"--period-ms", "2000", "--sink",
                                               PulseWorld::kDesktopSink, "--sink",
                                               PulseWorld::kMicFeedSink});
    auto probe = runTool("kelvora-clap-probe", {"--source", PulseWorld::kDesktopMonitor,
                                                "--source", PulseWorld::kMicSource},
                         true);
    ASSERT_TRUE(clapper && probe);
    ASSERT_NO_FATAL_FAILURE(launchConfigured());
    *file = startRecording(startCommand()).value("file", "");
    for (;;) {
      auto stats = engine->waitFor("stats", 10s);
      ASSERT_TRUE(stats) << engine->stderrText();
      const int64_t ms = (*stats)["duration_ms"].get<int64_t>();
      const int64_t fresh =
          (*stats)["rendered_frames"].get<int64_t>() - (*stats)["lagged_frames"].get<int64_t>();
      if ((ms >= length.count() * 1000 && fresh >= 300) || ms >= 60000) {
        std::printf("recorded %s\n", stats->dump().c_str());
        break;
      }
    }
    EXPECT_EQ(stopRecording()["reason"], "ok");
    quitCleanly();
    ASSERT_TRUE(clapper->running()) << "the clapper ended early";
    ASSERT_TRUE(probe->running()) << "the probe ended early";
    probe->stop();
    testing_support::LineReader lines(probe->stdoutFd());
    while (auto line = lines.readLine(5s)) *probeLog += *line + "\n";
  }
};

TEST_F(AvSyncTest, SoundStaysWithThePictureOnEveryTrack) {
  std::string probeLog, file;
  ASSERT_NO_FATAL_FAILURE(recordClaps(20s, &probeLog, &file));
  SCOPED_TRACE("probe log:\n" + probeLog);
  std::istringstream probeIn(probeLog);
  clapper::ClapTimeline device = clapper::readProbeLog(probeIn);
  // Track 1 carries the mix, 2 and 3 the microphone and the desktop alone.
  std::string error;
  auto recording = clapper::scanRecording(file, {0, 1, 2}, clapper::ClapLayout::kDefaultX,
                                          clapper::ClapLayout::kDefaultY, &error);
  ASSERT_TRUE(recording) << error;
  std::printf("%zu video frames, %zu with a clap, %zu unreadable; %zu flashes in the file, %zu "
              "on the screen\n",
              recording->videoFrames, recording->framesWithClap, recording->unreadableFrames,
              recording->timeline.flashes.size(), device.flashes.size());

  // The mix's beep starts with whichever device's beep came first.
  const std::vector<double> mixBeeps = clapper::earliestBeeps(
      {&device.beeps[PulseWorld::kMicSource], &device.beeps[PulseWorld::kDesktopMonitor]});
  struct Track {
    const char* name;
    int track;
    const std::vector<double>& deviceBeeps;
  } tracks[] = {{"mix", 0, mixBeeps},
                {"microphone", 1, device.beeps[PulseWorld::kMicSource]},
                {"desktop", 2, device.beeps[PulseWorld::kDesktopMonitor]}};
  for (const Track& t : tracks) {
    SCOPED_TRACE(t.name);
    auto claps = clapper::matchClaps(device.flashes, t.deviceBeeps, recording->timeline.flashes,
                                     recording->timeline.beeps[clapper::trackKey(t.track)]);
    for (const clapper::ClapSync& c : claps)
      std::printf("%-10s clap %2u at %6.2f s: devices %+6.1f ms, file %+6.1f ms, error %+6.1f ms\n",
                  t.name, c.index, c.fileSeconds, c.deviceDelayMs, c.fileDelayMs, c.errorMs);
    // About nine claps in 20 s; the first may fall before the recording, and on a starved
    // machine the capture misses some flashes.
    ASSERT_GE(claps.size(), 5u);
    const clapper::SyncSummary summary = clapper::summarize(claps);
    std::printf("%-10s median %+6.1f ms over %zu claps\n", t.name, summary.medianMs, claps.size());
    EXPECT_GE(summary.medianMs, -kMedianBoundMs) << "sound before the picture";
    EXPECT_LE(summary.medianMs, kMedianBoundMs) << "sound after the picture";
  }
}

}  // namespace
}  // namespace e2e
