// The engine on a headless Wayland desktop: the screen through the ScreenCast portal and
// PipeWire (with libobs on XWayland's display and on Wayland itself), the dialog and its restore
// token, a portal that is missing or never answers, and the sound through pipewire-pulse.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include "e2e/colour_bars.h"
#include "e2e/engine_fixture.h"
#include "e2e/media_probe.h"
#include "e2e/recording_fixture.h"
#include "e2e/track_tones.h"
#include "world/env_list.h"
#include "world/wayland_world.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_world::ScreenDialog;
using testing_world::WaylandWorld;

// A screen of a size no default has, so that a recording of it shows whose size it took.
constexpr FrameSize kScreen = {1600, 900};

// The real engine on the world's desktop, with a session service it trusts.
class WaylandTest : public testing::Test {
 protected:
  void startWorld(WaylandWorld::Options options = {}) {
    options.width = kScreen.width;
    options.height = kScreen.height;
    std::string error;
    world = WaylandWorld::start(options, &error);
    if (!world && !WaylandWorld::available()) GTEST_SKIP() << error;
    ASSERT_TRUE(world) << error;
    ASSERT_NO_FATAL_FAILURE(startSessionService(world->tempDir() / "ca.pem", authority, service));
  }

  // `xwayland`: the engine sees XWayland's DISPLAY (libobs renders through it); otherwise
  // libobs runs on its Wayland platform. `extra`: more of the engine's settings.
  void launch(bool xwayland = true, const std::vector<std::string>& extra = {}) {
    EngineProcess::Options options;
    options.env = world->environment(xwayland);
    testing_world::mergeVars(options.env,
                             {"KELVORA_SERVICE_HOST=" + service->hostAndPort(),
                              "KELVORA_CA_FILE=" + (world->tempDir() / "ca.pem").string()});
    testing_world::mergeVars(options.env, extra);
    options.unsetEnv = WaylandWorld::variablesToUnset();
    std::string error;
    engine = EngineProcess::start(options, &error);
    ASSERT_TRUE(engine) << error;
    auto first = engine->nextEvent(60s);
    ASSERT_TRUE(first) << engine->stderrText();
    ready = *first;
    ASSERT_EQ(ready["event"], "ready") << ready.dump() << engine->stderrText();
  }

  Json request(const Json& command, std::chrono::milliseconds timeout = 20s) {
    EXPECT_TRUE(engine->send(command));
    auto answer = engine->nextAnswer(timeout);
    EXPECT_TRUE(answer) << "no answer to " << command.dump() << "\n" << engine->stderrText();
    return answer.value_or(Json::object());
  }

  void quit() {
    ASSERT_TRUE(engine->send(R"({"cmd":"quit"})"));
    ASSERT_TRUE(engine->waitFor("exited", 30s)) << engine->stderrText();
    EXPECT_EQ(engine->waitExit(30s), 0);
  }

  std::string logText() const {
    return testing_support::readFile(ready.value("log_file", std::string()));
  }
  fs::path tokenFile() const {
    return world->dataHome() / "KelvoraRecorder/screencast/restore_token";
  }

  // Records `seconds` of whatever the desktop shows and gives the file.
  fs::path record(std::chrono::seconds seconds) {
    Json started = request({{"cmd", "start"},
                            {"session", "valid-session_token+/="},
                            {"directory", (world->tempDir() / "recordings").string()}},
                           60s);
    EXPECT_EQ(started["event"], "recording_started") << started.dump() << engine->stderrText();
    std::this_thread::sleep_for(seconds);
    EXPECT_EQ(request({{"cmd", "stop"}}), Json({{"event", "recording_stopping"}}));
    auto stopped = engine->nextAnswer(60s);
    EXPECT_TRUE(stopped && (*stopped)["event"] == "recording_stopped") << engine->stderrText();
    return started.value("file", std::string());
  }

  std::unique_ptr<WaylandWorld> world;
  std::unique_ptr<session_service::TestAuthority> authority;
  std::unique_ptr<session_service::ScriptedSessionService> service;
  std::unique_ptr<EngineProcess> engine;
  Json ready;
};

// The graphics platform libobs runs on.
struct Graphics {
  const char* name;
  bool xwayland;
  const char* logLine;
};

void PrintTo(const Graphics& g, std::ostream* os) { *os << g.name; }

class WaylandRecordingTest : public WaylandTest, public testing::WithParamInterface<Graphics> {};

TEST_P(WaylandRecordingTest, RecordsThePortalsScreenWithItsColoursAndTheThreeTracks) {
  const Graphics& g = GetParam();
  ASSERT_NO_FATAL_FAILURE(startWorld());
  ASSERT_NO_FATAL_FAILURE(launch(g.xwayland));
  // An XWayland client shows the bars on the Wayland desktop.
  auto bars = showColourBars(world->environment(true), kScreen);
  ASSERT_TRUE(bars);
  auto desktopTone = world->playIntoDesktop(440);
  auto micTone = world->playIntoMicrophone(1000);
  ASSERT_TRUE(desktopTone && micTone);

  Json devices = request({{"cmd", "list_devices"}});
  ASSERT_EQ(devices["monitors"].size(), 1u) << devices.dump();
  EXPECT_EQ(devices["monitors"][0]["id"], "portal");
  EXPECT_EQ(devices["monitors"][0]["name"],
            "The screen you choose in the system's screen sharing dialog");

  Json configured = request({{"cmd", "configure"}, {"monitor_id", "portal"}});
  ASSERT_EQ(configured["event"], "configured") << configured.dump();
  EXPECT_EQ(configured["screen_ok"], true) << engine->stderrText();
  EXPECT_EQ(configured["base_width"], kScreen.width);
  EXPECT_EQ(configured["base_height"], kScreen.height);
  EXPECT_EQ(world->dialogsShown(), 1);

  const fs::path file = record(4s);
  quit();
  const std::string log = logText();
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] )" + std::string(g.logLine)));
  EXPECT_TRUE(hasLine(log, R"(.*screen capture: pipewire-screen-capture-source, for a Wayland session.*)"));
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] libobs allocations left after shutdown: 0)"));
  // llvmpipe: the stream's shared-memory image is converted as it is, nothing drawn.
  EXPECT_TRUE(hasLine(log, ".*Converting 1600x900 source frames to 1600x900 on the CPU without "
                           "rendering them"));

  Json streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 4u) << streams.dump();
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["width"], kScreen.width);
  EXPECT_EQ(streams[0]["height"], kScreen.height);
  expectRec709Bars({{g.name, recordedBarColours(file, kScreen)}});

  expectTonesOnTheirTracks(file);
}

INSTANTIATE_TEST_SUITE_P(
    Graphics, WaylandRecordingTest,
    testing::Values(Graphics{"ThroughXWayland", true, "display: X11 \\(:[0-9]+\\)"},
                    Graphics{"OnWayland", false, "display: Wayland, no X display"}),
    [](const testing::TestParamInfo<Graphics>& info) { return std::string(info.param.name); });

// The pointer where it is, as it moves. The portal is asked for it drawn into the frames (the
// embedded mode, what wlroots offers), so the frames go to the CPU conversion as they come,
// pointer and all; the drawing path shows the same.
class WaylandPointerTest : public WaylandTest, public testing::WithParamInterface<PointerPlace> {};

TEST_P(WaylandPointerTest, IsRecordedWhereItIs) {
  const PointerPlace& p = GetParam();
  ASSERT_NO_FATAL_FAILURE(startWorld());
  auto flat = showStill(world->environment(true), kScreen, flatGrey);
  ASSERT_TRUE(flat);

  std::map<std::string, RecordedFrame> frames;
  for (const std::string path : {"cpu", "gpu"}) {
    SCOPED_TRACE(path);
    // Elsewhere first, so that the move below repaints the screen.
    std::string error;
    ASSERT_TRUE(world->movePointer(400, 300, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(launch(false, {"KELVORA_VIDEO_CONVERSION=" + path}));
    ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true) << engine->stderrText();
    // The compositor hands out a frame only when it repaints the screen, which the move makes
    // it do: without it a second session of a still screen would get none at all.
    ASSERT_TRUE(world->movePointer(p.x, p.y, &error)) << error;
    const fs::path file = record(3s);
    quit();
    EXPECT_EQ(hasLine(logText(), ".*Converting 1600x900 source frames to 1600x900 on the CPU "
                                 "without rendering them"),
              path == "cpu");
    auto frame = recordedFrame(file, kScreen);
    ASSERT_TRUE(frame);
    frames.emplace(path, *frame);
    expectPointerAt(*frame, kScreen, p, path);
  }
  EXPECT_TRUE(hasLine(world->portalLog(), ".*dbus: option cursor_mode:2"))
      << "the portal was not asked for the pointer in the frames\n" << world->portalLog();
  EXPECT_LT(pointerDifference(frames.at("cpu"), frames.at("gpu"), kScreen, p), 4);
}

INSTANTIATE_TEST_SUITE_P(Places, WaylandPointerTest,
                         testing::Values(PointerPlace{"InTheMiddle", 700, 500, 30},
                                         PointerPlace{"AtTheTopLeftCorner", 1, 1, 10},
                                         PointerPlace{"AtTheBottomRightCorner", 1596, 896, 10}),
                         [](const testing::TestParamInfo<PointerPlace>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WaylandTest, MovingContentIsRecordedAsItMoves) {
  ASSERT_NO_FATAL_FAILURE(startWorld());
  ASSERT_NO_FATAL_FAILURE(launch(false));
  testing_support::Subprocess::Options shown;
  shown.argv = {KELVORA_MOVING_PATTERN};
  shown.env = world->environment(true);
  shown.quiet = true;
  auto pattern = testing_support::Subprocess::start(shown);
  ASSERT_TRUE(pattern);
  ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true) << engine->stderrText();
  const fs::path file = record(4s);
  quit();
  // Frames a second apart differ: the capture follows the content instead of freezing.
  auto early = recordedFrame(file, kScreen, 1.0);
  auto late = recordedFrame(file, kScreen, 2.0);
  ASSERT_TRUE(early && late);
  int differing = 0;
  for (int y = 0; y < kScreen.height; y += 8)
    for (int x = 0; x < kScreen.width; x += 8)
      differing += std::abs(early->luma(x, y) - late->luma(x, y)) > 16;
  EXPECT_GT(differing, 200) << "the recording does not move";
}

TEST_F(WaylandTest, TheDialogShowsOnceAndTheTokenBringsTheScreenBackUntilItIsRefused) {
  ASSERT_NO_FATAL_FAILURE(startWorld());
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true) << engine->stderrText();
  ASSERT_EQ(world->dialogsShown(), 1);
  // A release and a new configure open a new portal session, which the token serves.
  ASSERT_EQ(request({{"cmd", "release"}})["event"], "released");
  ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true) << engine->stderrText();
  EXPECT_EQ(world->dialogsShown(), 1);
  Json devices = request({{"cmd", "list_devices"}});
  EXPECT_EQ(devices["monitors"][0]["name"],
            "The screen chosen before in the system's screen sharing dialog");
  quit();

  const std::string token = testing_support::readFile(tokenFile());
  ASSERT_FALSE(token.empty());
  struct stat info {};
  ASSERT_EQ(stat(tokenFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(logText().find(token), std::string::npos) << "the token is in the log";

  // The next run takes it too.
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true) << engine->stderrText();
  EXPECT_EQ(world->dialogsShown(), 1);
  quit();

  // One the portal does not know (or that it would not take at all) brings the dialog back,
  // and the new one is kept.
  int dialogs = 1;
  for (const char* refused : {"0b6e4a5e-1c0d-4d57-9d2a-6f1e2b3c4d5e", "not-a-portal-token"}) {
    SCOPED_TRACE(refused);
    std::ofstream(tokenFile()) << refused;
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true) << engine->stderrText();
    EXPECT_EQ(world->dialogsShown(), ++dialogs);
    quit();
    const std::string renewed = testing_support::readFile(tokenFile());
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, refused);
  }
}

TEST_F(WaylandTest, ARecordingOutlivesTheEndOfItsScreenStream) {
  ASSERT_NO_FATAL_FAILURE(startWorld());
  ASSERT_NO_FATAL_FAILURE(launch(false));
  auto bars = showColourBars(world->environment(true), kScreen);
  ASSERT_TRUE(bars);
  ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true) << engine->stderrText();
  Json started = request({{"cmd", "start"},
                          {"session", "valid-session_token+/="},
                          {"directory", (world->tempDir() / "recordings").string()}},
                         60s);
  ASSERT_EQ(started["event"], "recording_started") << started.dump();
  std::this_thread::sleep_for(2s);
  // What "stop sharing" does to the stream: its producer goes away.
  world->stopPortal();
  bool screenGone = false;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !screenGone && std::chrono::steady_clock::now() < deadline;) {
    auto levels = engine->waitFor("levels", 2s);
    screenGone = levels && (*levels)["screen_ok"] == false;
  }
  EXPECT_TRUE(screenGone) << "screen_ok stayed true after the stream ended\n"
                          << engine->stderrText();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(request({{"cmd", "stop"}}), Json({{"event", "recording_stopping"}}));
  auto stopped = engine->nextAnswer(60s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["event"], "recording_stopped") << stopped->dump();
  quit();
  EXPECT_TRUE(hasLine(logText(), R"(.*\[pipewire\] Stream .* ended)"));

  const fs::path file = started.value("file", std::string());
  expectRec709Bars({{"before", recordedBarColours(file, kScreen, 1.0)}});
  // Black once the stream has gone.
  auto last = recordedFrame(file, kScreen, countVideoFrames(file) / 30.0 - 0.5);
  ASSERT_TRUE(last);
  EXPECT_LT(last->mean(800, 300, 64).y, 20) << "the last frame still shows the screen";
}

// What a portal that gives no screen leaves: a configure that returns, a screen that is not
// ok, a log that says why, and an engine that answers and quits.
struct NoScreen {
  const char* name;
  ScreenDialog dialog;
};

void PrintTo(const NoScreen& n, std::ostream* os) { *os << n.name; }

class WaylandNoScreenTest : public WaylandTest, public testing::WithParamInterface<NoScreen> {};

TEST_P(WaylandNoScreenTest, LeavesTheScreenNotOkAndTheEngineAnswering) {
  WaylandWorld::Options options;
  options.dialog = GetParam().dialog;
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto sent = std::chrono::steady_clock::now();
  Json configured = request({{"cmd", "configure"}});
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
  ASSERT_EQ(configured["event"], "configured") << configured.dump();
  EXPECT_EQ(configured["screen_ok"], false);
  EXPECT_EQ(world->dialogsShown(), 1);

  EXPECT_EQ(request({{"cmd", "ping"}}, 2s), Json({{"event", "pong"}}));
  auto levels = engine->waitFor("levels", 5s);
  ASSERT_TRUE(levels);
  EXPECT_EQ((*levels)["screen_ok"], false);
  quit();
  EXPECT_TRUE(hasLine(logText(), ".*screen capture: the ScreenCast portal has given no screen "
                                 "within 3000 ms.*"));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, WaylandNoScreenTest,
    testing::Values(NoScreen{"NobodyAnswersTheDialog", ScreenDialog::NeverAnswers},
                    NoScreen{"TheUserCancelsIt", ScreenDialog::Cancels}),
    [](const testing::TestParamInfo<NoScreen>& info) { return std::string(info.param.name); });

// Without a ScreenCast portal the X11 capture serves through XWayland, where there is one.
struct NoPortal {
  const char* name;
  bool xwayland;
  bool configured;
  const char* logLine;
};

void PrintTo(const NoPortal& n, std::ostream* os) { *os << n.name; }

class WaylandNoPortalTest : public WaylandTest, public testing::WithParamInterface<NoPortal> {};

TEST_P(WaylandNoPortalTest, FallsBackToXWaylandOrFailsTheSource) {
  const NoPortal& c = GetParam();
  WaylandWorld::Options options;
  options.portal = false;
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  ASSERT_NO_FATAL_FAILURE(launch(c.xwayland));
  Json answer = request({{"cmd", "configure"}});
  if (c.configured) {
    EXPECT_EQ(answer["event"], "configured") << answer.dump();
    EXPECT_EQ(answer["screen_ok"], true);
  } else {
    EXPECT_EQ(answer, Json({{"event", "error"},
                            {"code", "source_failed"},
                            {"message", "failed to create capture sources"}}));
  }
  quit();
  EXPECT_TRUE(hasLine(logText(), std::string(".*screen capture: ") + c.logLine + ".*"))
      << logText();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, WaylandNoPortalTest,
    testing::Values(NoPortal{"WithXWayland", true, true,
                             "xshm_input, for a Wayland session without the ScreenCast portal: "
                             "X11 through XWayland"},
                    NoPortal{"WithoutXWayland", false, false,
                             "none: a Wayland session without the ScreenCast portal, and no X "
                             "display"}),
    [](const testing::TestParamInfo<NoPortal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
