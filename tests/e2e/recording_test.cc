// A real recording end to end: the file's tracks and content, the reports while recording, and
// every way the recording can end.
#include "e2e/media_probe.h"
#include "e2e/recording_fixture.h"
#include "e2e/track_tones.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(RecordingTest, RecordsOneVideoAndThreeAudioTracksWithTheRightSounds) {
  // Called on its own rather than through launchConfigured(), because the tones need the world's
  // sound server and should already be playing when the engine sets up its capture.
  ASSERT_NO_FATAL_FAILURE(startServices());
  std::string error;
  auto desktopTone = world->pulse()->playIntoDesktop(kDesktopToneHz, 0.3, &error);
  ASSERT_TRUE(desktopTone) << error;
  auto micTone = world->pulse()->playIntoMicrophone(kMicToneHz, 0.3, &error);
  ASSERT_TRUE(micTone) << error;
  ASSERT_NO_FATAL_FAILURE(launchConfigured());

  Json started = startRecording(startCommand());
  const std::string file = started.value("file", "");
  EXPECT_TRUE(std::regex_match(
      file, std::regex(recordings().string() + R"(/Kelvora_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4)")))
      << file;
  EXPECT_EQ(started, Json({{"event", "recording_started"}, {"file", file}, {"encoder", "obs_x264"},
                           {"encoder_label", "x264 (CPU)"}, {"hardware", false}, {"fallback", false}}));

  // Statistics about once a second, counted from the start of this recording.
  std::vector<Json> stats;
  // Four reports give three neighbouring pairs to compare and a first and last far enough apart to
  // show growth.
  while (stats.size() < 4) {
    auto event = engine->waitFor("stats", 10s);
    ASSERT_TRUE(event) << engine->stderrText();
    stats.push_back(*event);
  }
  // Report i is due at i + 1 seconds, give or take 700 ms: the first between 300 and 1700 ms, the
  // fourth between 3300 and 4700 ms. The cap on rendered frames assumes 30 a second and rounds up
  // to a further whole second, so a report at 2100 ms may show at most 30 * (2 + 1) = 90.
  for (size_t i = 0; i < stats.size(); ++i) {
    const Json& s = stats[i];
    EXPECT_EQ(s["file"], file);
    for (const char* key : {"duration_ms", "bytes", "frames", "dropped_frames", "rendered_frames",
                            "lagged_frames"})
      EXPECT_TRUE(s[key].is_number_integer()) << key << " in " << s.dump();
    EXPECT_NEAR(s["duration_ms"].get<double>(), 1000.0 * (i + 1), 700.0) << s.dump();
    // Frames rendered since the start, not since the engine started rendering.
    EXPECT_LE(s["rendered_frames"].get<int64_t>(), 30 * (s["duration_ms"].get<int64_t>() / 1000 + 1))
        << s.dump();
    // Counters never go back. On a busy machine the encoder and the file writer work in bursts,
    // so two neighbouring reports may show the same figures; over the four they must grow.
    if (i > 0) {
      EXPECT_GE(s["bytes"], stats[i - 1]["bytes"]);
      EXPECT_GE(s["frames"], stats[i - 1]["frames"]);
      EXPECT_GE(s["rendered_frames"], stats[i - 1]["rendered_frames"]);
    }
  }
  for (const char* key : {"bytes", "frames", "rendered_frames"})
    EXPECT_GT(stats.back()[key], stats.front()[key]) << key;

  // A second stop while the first is under way is refused.
  ASSERT_TRUE(engine->send(R"({"cmd":"stop"})"));
  // Sent without reading the first answer, so that both commands are with the engine before the
  // recording has ended. stopRecording() does not fit here, as it takes the answer after
  // recording_stopping to be the final one, and here the refusal comes in between.
  ASSERT_TRUE(engine->send(R"({"cmd":"stop"})"));
  // If no answer comes, value_or() yields a null Json, which fails the comparison and shows up in
  // the test's output.
  EXPECT_EQ(engine->nextAnswer().value_or(Json()), Json({{"event", "recording_stopping"}}));
  EXPECT_EQ(engine->nextAnswer().value_or(Json()),
            Json({{"event", "error"}, {"code", "not_recording"}, {"message", "no recording in progress"}}));
  auto stopped = engine->nextAnswer(60s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["event"], "recording_stopped") << stopped->dump();
  EXPECT_EQ((*stopped)["file"], file);
  EXPECT_EQ((*stopped)["code"], 0);
  EXPECT_EQ((*stopped)["reason"], "ok");
  EXPECT_EQ((*stopped)["message"], "");
  EXPECT_EQ((*stopped)["unexpected"], false);
  // The lower bound rests on the four reports awaited above, about one second each; the upper one
  // leaves room for a slow machine.
  EXPECT_GE((*stopped)["duration_ms"].get<int64_t>(), 4000);
  EXPECT_LT((*stopped)["duration_ms"].get<int64_t>(), 30000);
  // The seven fields are event, file, code, reason, message, unexpected and duration_ms. A field
  // added to the event fails here until this test covers it.
  EXPECT_EQ(stopped->size(), 7u);
  quitCleanly();

  Json streams = probeStreams(file);
  ASSERT_TRUE(streams.is_array()) << "ffprobe cannot read " << file;
  // Fatal, unlike the checks below, because they index streams 0 to 3: one video and three audio.
  ASSERT_EQ(streams.size(), 4u) << streams.dump();
  EXPECT_EQ(streams[0]["codec_type"], "video");
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["width"], 1920);
  EXPECT_EQ(streams[0]["height"], 1080);
  EXPECT_EQ(streams[0]["r_frame_rate"], "30/1");
  for (int a = 1; a <= 3; ++a) {
    EXPECT_EQ(streams[a]["codec_type"], "audio") << a;
    EXPECT_EQ(streams[a]["codec_name"], "aac") << a;
    // ffprobe writes the sample rate as a string but the channel count as a number, so the two
    // expected values differ in type.
    EXPECT_EQ(streams[a]["sample_rate"], "48000") << a;
    EXPECT_EQ(streams[a]["channels"], 2) << a;
  }

  // The checks above would also pass with silent or swapped audio tracks; the tones started at the
  // top of the test tell the tracks apart.
  expectTonesOnTheirTracks(file);
}

TEST_F(RecordingTest, QuitOrTheEndOfInputDuringARecordingFinishesTheFile) {
  for (bool closeInput : {false, true}) {
    SCOPED_TRACE(closeInput ? "end of input" : "quit");
    // Each pass launches a new engine, while the world and the session service from the first pass
    // are reused, since launchConfigured() starts them only when missing.
    ASSERT_NO_FATAL_FAILURE(launchConfigured());
    const std::string file = startRecording(startCommand()).value("file", "");
    ASSERT_TRUE(engine->waitFor("stats", 10s));
    if (closeInput)
      engine->closeStdin();
    else
      ASSERT_TRUE(engine->send(R"({"cmd":"quit","reason":"test"})"));
    // No stop command was sent: the engine itself has to report stopping, stopped and exited, in
    // that order. Once the input is closed no command could be sent either, so the answers are
    // read one by one instead of through stopRecording() and quitCleanly().
    EXPECT_EQ(engine->nextAnswer().value_or(Json()), Json({{"event", "recording_stopping"}}));
    auto stopped = engine->nextAnswer(60s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["event"], "recording_stopped");
    EXPECT_EQ((*stopped)["reason"], "ok");
    EXPECT_EQ(engine->nextAnswer().value_or(Json()), Json({{"event", "exited"}}));
    // Waiting for the process to end first means that the file and the log are read when nothing
    // more will be written to them.
    EXPECT_EQ(engine->waitExit(), 0);
    Json streams = probeStreams(file);
    ASSERT_TRUE(streams.is_array()) << "the file is not playable";
    EXPECT_EQ(streams.size(), 4u);
    EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] libobs allocations left after shutdown: 0)"));
    // Drops the engine that has exited, so that the next pass starts without one.
    engine.reset();
  }
}

TEST_F(RecordingTest, WhileRecordingTheScreenAndTheSourcesStay) {
  testing_world::TestWorld::Options options;
  options.display = testing_world::Xvfb::Options::dualScreen();
  // The options have to go in here: launchConfigured() would otherwise create the world with the
  // default display, and a later call could not change it.
  ASSERT_NO_FATAL_FAILURE(startServices(options));
  ASSERT_NO_FATAL_FAILURE(launchConfigured());
  // Settles on monitor 0 before the recording, so that asking for 1 below is a change and asking
  // for 0 is not.
  EXPECT_EQ(request({{"cmd", "configure"}, {"monitor_id", "0"}})["monitor_id"], "0");
  startRecording(startCommand());

  // Another monitor is refused, but the rest of the command runs.
  ASSERT_TRUE(engine->send(Json{{"cmd", "configure"}, {"monitor_id", "1"}, {"mic_id", "kelvora_silent"}}));
  // This one command draws two answers, the error first and then `configured`, so both are read
  // explicitly; one left unread would be taken for the reply to the next request.
  EXPECT_EQ(engine->nextAnswer().value_or(Json()),
            Json({{"event", "error"}, {"code", "busy"}, {"message", "cannot change screen while recording"}}));
  Json configured = engine->nextAnswer().value_or(Json());
  EXPECT_EQ(configured["event"], "configured");
  EXPECT_EQ(configured["monitor_id"], "0");
  EXPECT_EQ(configured["mic_id"], "kelvora_silent");
  EXPECT_EQ(configured["base_width"], 1920) << "no video reset while recording";
  // The same monitor, or none, is no change.
  EXPECT_EQ(request({{"cmd", "configure"}, {"monitor_id", "0"}})["event"], "configured");
  // Unlike a change of monitor, this draws no error: the reply is an ordinary one in which the
  // screen still counts as captured.
  EXPECT_EQ(request({{"cmd", "configure"}, {"audio_only", true}})["screen_ok"], true)
      << "audio_only is ignored while recording";
  EXPECT_EQ(request({{"cmd", "release"}}),
            Json({{"event", "error"}, {"code", "busy"}, {"message", "cannot release sources while recording"}}));
  EXPECT_EQ(request(startCommand()),
            Json({{"event", "error"}, {"code", "busy"}, {"message", "recording is already in progress"}}));
  // Answered during a recording as at any time.
  EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
  EXPECT_EQ(request({{"cmd", "list_devices"}})["event"], "devices");

  Json stopped = stopRecording();
  EXPECT_EQ(stopped["reason"], "ok");
  // The same command was refused above; it is accepted now because stopRecording() returns only
  // after the engine's final answer about the recording.
  EXPECT_EQ(request({{"cmd", "release"}}), Json({{"event", "released"}}));
  quitCleanly();
}

}  // namespace
}  // namespace e2e
