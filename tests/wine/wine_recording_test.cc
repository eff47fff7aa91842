// The Windows engine records under Wine with the real libobs: the devices of the test world's
// sound server through WASAPI, a 10 s recording into a non-ASCII folder, and the file's tracks and
// sounds checked with ffprobe; the fall back to x264 from the real hardware encoder modules,
// which stand-ins for NVIDIA's driver and Intel's GPU check make register their encoders; and the
// colours that Direct3D 11 records through either conversion of frames to NV12, at the monitor's
// size and scaled from 4K; and what a killed engine leaves on a slow disk.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>

#include "e2e/colour_bars.h"
#include "e2e/crash_window.h"
#include "e2e/engine_fixture.h"
#include "e2e/media_probe.h"
#include "e2e/track_tones.h"
#include "wine/wine_recording.h"
#include "world/screen_probe.h"

namespace wine {
namespace {

namespace fs = std::filesystem;
using testing_world::PulseWorld;

bool contains(const std::vector<std::string>& list, const std::string& part) {
  for (const std::string& item : list)
    if (item.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(WineRecordingTest, RecordsOneVideoAndThreeAudioTracksFromTheWorldsDevices) {
  ASSERT_NO_FATAL_FAILURE(playBothTones());
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting(service_->hostAndPort())));

  Json devices = request({{"cmd", "list_devices"}});
  ASSERT_EQ(devices["event"], "devices") << devices.dump();
  std::cout << "[ measured ] devices under Wine: " << devices.dump() << "\n";
  EXPECT_TRUE(contains(names(devices["mics"]), PulseWorld::kMicDescription)) << devices.dump();
  EXPECT_TRUE(contains(names(devices["speakers"]), PulseWorld::kDesktopDescription))
      << devices.dump();

  Json configured = request({{"cmd", "configure"}});
  ASSERT_EQ(configured["event"], "configured") << configured.dump();
  EXPECT_EQ(configured["screen_ok"], true) << configured.dump();

  // A recording folder with non-ASCII names, created by the engine under its own name.
  const fs::path folder = temp->path() / "Aufnahmen caf\xC3\xA9" / "\xE6\x9D\xB1\xE4\xBA\xAC";
  Json started = request(
      {{"cmd", "start"}, {"session", kToken}, {"directory", windowsPath(folder)}}, 120s);
  ASSERT_EQ(started["event"], "recording_started") << started.dump() << engine->stderrText();
  EXPECT_EQ(started["encoder"], "obs_x264");
  const std::string windowsFile = started.value("file", "");
  EXPECT_TRUE(std::regex_match(windowsFile, std::regex(R"(.*\\Kelvora_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4)")))
      << windowsFile;
  const fs::path file = recordingIn(folder, started);

  // Ten seconds, reported about once a second.
  int statsSeen = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto event = engine->waitFor("stats", 10s);
    ASSERT_TRUE(event) << engine->stderrText();
    EXPECT_EQ((*event)["file"], windowsFile);
    ++statsSeen;
  }
  EXPECT_GE(statsSeen, 7);

  ASSERT_TRUE(engine->send(R"({"cmd":"stop"})"));
  EXPECT_EQ(engine->nextAnswer(60s).value_or(Json()), Json({{"event", "recording_stopping"}}));
  auto stopped = engine->nextAnswer(60s);
  ASSERT_TRUE(stopped) << engine->stderrText();
  EXPECT_EQ((*stopped)["event"], "recording_stopped") << stopped->dump();
  EXPECT_EQ((*stopped)["code"], 0) << stopped->dump();
  EXPECT_EQ((*stopped)["reason"], "ok") << stopped->dump();
  quitCleanly();

  Json streams = e2e::probeStreams(file);
  ASSERT_TRUE(streams.is_array()) << "ffprobe cannot read " << file;
  ASSERT_EQ(streams.size(), 4u) << streams.dump();
  EXPECT_EQ(streams[0]["codec_type"], "video");
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  for (int a = 1; a <= 3; ++a) {
    EXPECT_EQ(streams[a]["codec_type"], "audio") << a;
    EXPECT_EQ(streams[a]["codec_name"], "aac") << a;
    EXPECT_EQ(streams[a]["sample_rate"], "48000") << a;
  }
  for (double end : e2e::streamEnds(file)) EXPECT_NEAR(end, 10.0, 2.5) << streams.dump();

  const std::string log = logText();
  // The test Wine captures what its speakers play (WASAPI loopback of the render device), as
  // Windows does.
  EXPECT_TRUE(e2e::hasLine(log, R"(.*\[info\] WASAPI: Device '.*' \[48000 Hz\] initialized )"
                                R"(\(source: kelvora: desktop audio\)\r?)"))
      << log;
  // obs-qsv11 asks its helper program about the GPU at every start-up (obs-nvenc's and AMF's
  // run only where NVIDIA's or AMD's driver is present); it starts and answers.
  EXPECT_EQ(log.find("CreateProcessW failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("QSV test process"), std::string::npos) << log;
  EXPECT_EQ(log.find("QSV test subprocess"), std::string::npos) << log;
  e2e::expectTonesOnTheirTracks(file, e2e::ToneMeasure::MedianOfPieces);
}

// The real obs-nvenc and obs-qsv11, which stand-ins for NVIDIA's driver and Intel's GPU check
// make register their encoders: both are offered before x264, neither can create its encoder
// (the fake driver refuses every preset; the VPL dispatcher finds no Quick Sync runtime), and
// x264 records, with the log naming each encoder that failed and why.
TEST_F(WineRecordingTest, RealHardwareModulesThatCannotEncodeFallBackToX264) {
  install();
  installFakeNvidiaDriver();
  installFakeIntelGpuCheck();
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting(service_->hostAndPort())));
  EXPECT_EQ(ready["encoders"], Json::parse(R"J([
    {"id":"obs_nvenc_h264_tex","label":"NVIDIA NVENC H.264","hardware":true},
    {"id":"obs_qsv11_v2","label":"Intel Quick Sync H.264","hardware":true},
    {"id":"obs_x264","label":"x264 (CPU)","hardware":false}])J"));
  ASSERT_EQ(request({{"cmd", "configure"}})["event"], "configured");

  const fs::path folder = temp->path() / "rec";
  Json started = request(
      {{"cmd", "start"}, {"session", kToken}, {"directory", windowsPath(folder)}}, 120s);
  ASSERT_EQ(started["event"], "recording_started") << started.dump() << engine->stderrText();
  EXPECT_EQ(started["encoder"], "obs_x264");
  EXPECT_EQ(started["encoder_label"], "x264 (CPU)");
  EXPECT_EQ(started["hardware"], false);
  EXPECT_EQ(started["fallback"], true);
  ASSERT_TRUE(engine->waitFor("stats", 30s)) << engine->stderrText();
  ASSERT_NO_FATAL_FAILURE(stopAndQuit());

  const std::string log = logText();
  // obs-nvenc ran the real obs-nvenc-test.exe against the fake driver, and obs-qsv11 believed
  // the stand-in for its check.
  const char* const lines[] = {
      R"(.*\[info\] \[obs-nvenc\] NVENC version: .* CUDA driver version: 12\.40.*\r?)",
      R"(.*\[info\] video encoders available: 3, preferred: obs_nvenc_h264_tex\r?)",
      // Each encoder that failed, with the reason its module gave.
      R"(.*\[warn\] encoder obs_nvenc_h264_tex failed to start: )"
      R"(NVENC Error: Unsupported device\..*\r?)",
      R"(.*\[warn\] encoder obs_qsv11_v2 failed to start: )"
      R"(Failed to open the Quick Sync encoder\..*\r?)",
  };
  for (const char* line : lines) EXPECT_TRUE(e2e::hasLine(log, line)) << line << "\n" << log;

  const fs::path file = recordingIn(folder, started);
  Json streams = e2e::probeStreams(file);
  ASSERT_TRUE(streams.is_array()) << file;
  ASSERT_EQ(streams.size(), 4u) << streams.dump();
  EXPECT_EQ(streams[0]["codec_name"], "h264");
}

// A slow disk, which takes seconds to commit each fragment (a fake device), must hold back only
// the commits: what the engine wrote meanwhile is the system's, and a kill cannot take it back.
// The Windows C runtime serialises commits with the writes on one descriptor, so this is the
// Windows engine's own case; so is the header's length, updated in place through the commits'
// own descriptor: players read the file as a finished one, the length behind but never ahead.
TEST_F(WineRecordingTest, AKilledEngineOnASlowDiskKeepsAllButTheLastSeconds) {
  std::vector<std::string> env = trusting(service_->hostAndPort());
  env.push_back(std::string("LD_PRELOAD=") + KELVORA_FAKE_SLOW_STORAGE_PATH);
  env.push_back("KELVORA_FAKE_COMMIT_MS=3000");
  ASSERT_NO_FATAL_FAILURE(launchReady(env));
  ASSERT_EQ(request({{"cmd", "configure"}})["event"], "configured");
  const fs::path folder = temp->path() / "killed";
  Json started = request(
      {{"cmd", "start"}, {"session", kToken}, {"directory", windowsPath(folder)}}, 120s);
  ASSERT_EQ(started["event"], "recording_started") << started.dump() << engine->stderrText();
  const auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < since + 8s) engine->nextEvent(100ms);
  engine->signal(SIGKILL);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  ASSERT_TRUE(engine->waitExit());
  engine.reset();

  const fs::path file = recordingIn(folder, started);
  e2e::expectKeptUntil(file, seconds, "engine killed on a slow disk");
  e2e::expectPlaysAsRecorded(file, e2e::HeaderLength::kBehind, "engine killed on a slow disk");
}

// Direct3D 11 shares libobs's CPU conversion: forced either way under Wine (whose adapter is no
// software renderer), both paths record the colour bars of the display as Rec. 709 partial range.
TEST_F(WineRecordingTest, BothConversionPathsRecordTheSameColoursUnderDirect3D11) {
  auto bars = e2e::showColourBars(world->environment());
  ASSERT_TRUE(bars);
  std::map<std::string, std::vector<e2e::Yuv>> paths;
  ASSERT_NO_FATAL_FAILURE(recordBarsBothWays(
      false,
      [](const std::string& log, bool cpu) {
        EXPECT_TRUE(e2e::hasLine(log, R"(.*\[info\] D3D11 loaded successfully.*\r?)")) << log;
        if (cpu) {
          EXPECT_TRUE(e2e::hasLine(log, R"(.*\[info\] CPU conversion of BGRA to format 2\r?)"))
              << log;
        }
        // On the CPU the GDI capture's image goes straight to the conversion, as on a machine
        // with WARP; nothing is rendered.
        EXPECT_EQ(e2e::hasLine(log, R"(.*\[info\] Converting \d+x\d+ source frames to \d+x\d+ )"
                                    R"(on the CPU without rendering them\r?)"),
                  cpu)
            << log;
      },
      &paths));
  e2e::expectRec709Bars(paths);
}

// On a 4K monitor the engine records 2560x1440: under Direct3D 11 too, the CPU path scales the
// GDI capture's image as it converts it, and the bars keep their colours. The scaler's AVX2 loops
// run here as mingw-w64's GCC built them, which cannot align 32-byte values on Windows's stack.
class WineFourKMonitorTest : public WineRecordingTest {
 protected:
  testing_world::TestWorld::Options worldOptions() const override {
    testing_world::TestWorld::Options options;
    options.display = testing_world::Xvfb::Options::singleScreen(3840, 2160);
    return options;
  }
};

TEST_F(WineFourKMonitorTest, IsScaledAsItIsConvertedOnTheCpu) {
  auto bars = e2e::showColourBars(world->environment(), {3840, 2160});
  ASSERT_TRUE(bars);
  fs::path file;
  ASSERT_NO_FATAL_FAILURE(recordAFewSeconds("cpu", "scaled", &file));

  const std::string log = logText();
  EXPECT_TRUE(e2e::hasLine(log, R"(.*\[info\] video: base 3840x2160, output 2560x1440 @ 30 fps)"
                                R"(\r?)"))
      << log;
  EXPECT_TRUE(e2e::hasLine(log, R"(.*\[info\] Converting 3840x2160 source frames to 2560x1440 )"
                                R"(on the CPU without rendering them\r?)"))
      << log;
  e2e::expectRec709Bars({{"CPU", e2e::recordedBarColours(file, {2560, 1440})}});
}

// On Windows 8 and later the screen capture is DXGI desktop duplication, whose image is a
// texture (a fake stands in for Wine's stub). On the CPU path its image is read back and converted
// without being drawn, the pointer blended in on the CPU; both paths give the same bars.
class WineDesktopDuplicationTest : public WineRecordingTest {
 protected:
  void SetUp() override {
    WineRecordingTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(reportWindows10());
    install();
    installFakeDesktopDuplication();
  }
};

TEST_F(WineDesktopDuplicationTest, BothConversionPathsRecordTheSameColours) {
  auto bars = e2e::showColourBars(world->environment());
  ASSERT_TRUE(bars);
  std::map<std::string, std::vector<e2e::Yuv>> paths;
  ASSERT_NO_FATAL_FAILURE(recordBarsBothWays(
      true,
      [](const std::string& log, bool cpu) {
        EXPECT_TRUE(e2e::hasLine(log, R"(.*\tmethod: DXGI\r?)")) << log;
        EXPECT_EQ(e2e::hasLine(log, R"(.*\[info\] Converting 1920x1080 source frames to )"
                                    R"(1920x1080 on the CPU without rendering them\r?)"),
                  cpu)
            << log;
      },
      &paths));
  e2e::expectRec709Bars(paths);
}

// The pointer, blended into the duplicated image on the CPU, lies where it is and looks as the
// one that the GPU path draws.
TEST_F(WineDesktopDuplicationTest, BothConversionPathsDrawThePointerWhereItIs) {
  auto flat = e2e::showStill(world->environment(), {}, e2e::flatGrey);
  ASSERT_TRUE(flat);
  std::string error;
  auto probe = testing_world::ScreenProbe::open(world->display(), &error);
  ASSERT_TRUE(probe) << error;
  constexpr e2e::PointerPlace kPlace = {"InTheMiddle", 700, 500, 30};
  ASSERT_TRUE(probe->warpPointer(kPlace.x, kPlace.y));

  std::map<std::string, e2e::RecordedFrame> frames;
  for (const std::string setting : {"cpu", "gpu"}) {
    SCOPED_TRACE(setting);
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(recordAFewSeconds(setting, setting, &file, true));
    auto frame = e2e::recordedFrame(file, {});
    ASSERT_TRUE(frame);
    // The pointer's pixels, and only there.
    e2e::expectPointerAt(*frame, {}, kPlace, setting);
    frames.emplace(setting, *frame);
  }
  EXPECT_LT(e2e::pointerDifference(frames.at("cpu"), frames.at("gpu"), {}, kPlace), 4);
}

}  // namespace
}  // namespace wine
