// The private sound server: devices, defaults, tones that really flow, isolation, shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <regex>
#include <sstream>
#include <thread>

#include "world/env_list.h"
#include "world/pulse_world.h"

namespace testing_world {
namespace {

using namespace std::chrono_literals;

// Signal 0 delivers nothing and only asks whether the pid exists. A child that has exited but not
// been waited for still exists to kill(), so true means it was reaped too. Any errno other than
// ESRCH, such as EPERM, counts as still present.
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Second column of `pactl list short <what>`.
std::vector<std::string> names(const PulseWorld& pulse, const std::string& what) {
  std::string out;
  // EXPECT rather than ASSERT because gtest's fatal checks only compile in functions returning
  // void. After a failure the parsing below still runs on whatever output there is.
  EXPECT_EQ(pulse.pactl({"list", "short", what}, &out), 0);
  std::vector<std::string> result;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, name;
    // Fields are split on whitespace, so a line needs at least an index and a name to count and a
    // blank line adds nothing. The server's order is kept, and callers compare the whole list,
    // order included.
    if (fields >> index >> name) result.push_back(name);
  }
  return result;
}

std::string pactlOutput(const PulseWorld& pulse, const std::vector<std::string>& args) {
  std::string out;
  EXPECT_EQ(pulse.pactl(args, &out), 0);
  // Trailing newline off, for exact comparisons.
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// media.name of every stream playing into a sink of `pulse`.
std::vector<std::string> playingStreams(const PulseWorld& pulse) {
  std::string out;
  EXPECT_EQ(pulse.pactl({"list", "sink-inputs"}, &out), 0);
  std::vector<std::string> result;
  std::istringstream lines(out);
  // The key includes the opening quote, so the text after it starts at the value itself and only
  // the closing quote has to come off. A line ending in media.name = "kelvora-low-latency-keeper"
  // gives kelvora-low-latency-keeper.
  const std::string key = "media.name = \"";
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(key);
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + key.size());
    if (!name.empty() && name.back() == '"') name.pop_back();
    result.push_back(name);
  }
  return result;
}

// The two streams that keep the sinks at low latency, and nothing else.
const std::vector<std::string> kOnlyKeepers = {PulseWorld::kKeeperStreamName,
                                               PulseWorld::kKeeperStreamName};

// The server drops a stream when its client's socket closes, which it notices on its own time.
bool waitForNoTones(const PulseWorld& pulse) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    // The list is checked before the clock, so there is at least one look however slow the machine
    // is. Equality with the two keepers also means that a missing keeper keeps this waiting until
    // the deadline.
    if (playingStreams(pulse) == kOnlyKeepers) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

double peakOf(const PulseWorld& pulse, const std::string& source) {
  std::string error;
  auto peak = pulse.recordPeakDb(source, 500ms, &error);
  EXPECT_TRUE(peak.has_value()) << error;
  // After a failed recording, 0 dBFS (full scale) is returned, so callers expecting silence fail
  // as well instead of taking the failure for a quiet device.
  return peak.value_or(0);
}

class WorldPulse : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one gets its own server. A fatal failure
  // here skips the test body, which is why the tests use pulse_ without checking it.
  void SetUp() override {
    std::string error;
    pulse_ = PulseWorld::start({}, &error);
    ASSERT_NE(pulse_, nullptr) << error;
  }
  std::unique_ptr<PulseWorld> pulse_;
};

TEST_F(WorldPulse, ListsItsDevicesWithTheRightDefaults) {
  EXPECT_EQ(names(*pulse_, "sinks"),
            (std::vector<std::string>{"kelvora_desktop", "kelvora_micfeed"}));
  // PulseAudio gives each sink a monitor source named after it, so the two sinks account for the
  // first two entries.
  EXPECT_EQ(names(*pulse_, "sources"),
            (std::vector<std::string>{"kelvora_desktop.monitor", "kelvora_micfeed.monitor",
                                      "kelvora_mic", "kelvora_silent"}));
  EXPECT_EQ(pactlOutput(*pulse_, {"get-default-sink"}), PulseWorld::kDesktopSink);
  EXPECT_EQ(pactlOutput(*pulse_, {"get-default-source"}), PulseWorld::kMicSource);

  std::string sources = pactlOutput(*pulse_, {"list", "sources"});
  // The newline ends the match at the full description; without it, a longer one beginning with
  // the same words, such as "Kelvora Microphone Feed", would match too.
  EXPECT_NE(sources.find("Description: Kelvora Microphone\n"), std::string::npos) << sources;
  EXPECT_NE(sources.find("Description: Kelvora Silent Microphone\n"), std::string::npos);
  EXPECT_NE(sources.find("Description: Monitor of Kelvora Desktop\n"), std::string::npos);
  std::string info = pactlOutput(*pulse_, {"info"});
  // pactl names the server's default format on one line of its own.
  EXPECT_NE(info.find(": s16le 2ch 48000Hz\n"), std::string::npos)
      << info;
}

TEST_F(WorldPulse, SinksRenderInSmallBlocks) {
  // Stock null sinks run up to two seconds ahead of real time, which delays every tone and
  // recording by as much; the keepers hold them near real-hardware latency.
  std::string sinks = pactlOutput(*pulse_, {"list", "sinks"});
  // Requiring the line to start with "Latency:" and capturing the number right after it picks the
  // current latency, not any further figure on the same line.
  std::regex latency(R"(\n\s*Latency: (\d+) usec)");
  int seen = 0;
  for (std::sregex_iterator it(sinks.begin(), sinks.end(), latency), end; it != end; ++it) {
    ++seen;
    // In microseconds, so the limit is half a second.
    EXPECT_LT(std::stol((*it)[1]), 500000) << sinks;
  }
  // Without this count the test would pass when the pattern matched nothing, since the loop would
  // then check nothing.
  EXPECT_EQ(seen, 2) << sinks;
  EXPECT_EQ(playingStreams(*pulse_), kOnlyKeepers);
}

TEST_F(WorldPulse, EnvironmentLeadsOnlyToThisServer) {
  auto env = pulse_->environment();
  EXPECT_EQ(findVar(env, "PULSE_SERVER"), pulse_->serverAddress());
  const std::string folder = pulse_->folder().string();
  for (const char* key : {"PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH",
                          "XDG_RUNTIME_DIR", "HOME", "PULSE_COOKIE"}) {
    auto value = findVar(env, key);
    ASSERT_TRUE(value) << key;
    // rfind() with position 0 can only match at the start, so this is a prefix test. The added
    // slash keeps a sibling folder out: /tmp/ab/x does not begin with /tmp/a/.
    EXPECT_EQ(value->rfind(folder + "/", 0), 0u) << key << "=" << *value;
  }
  std::string info = pactlOutput(*pulse_, {"info"});
  EXPECT_NE(info.find("Server String: " + pulse_->serverAddress() + "\n"), std::string::npos)
      << info;
  EXPECT_NE(pulse_->serverAddress().find(folder), std::string::npos);
}

TEST_F(WorldPulse, DesktopToneReachesTheDesktopMonitorOnly) {
  std::string error;
  auto tone = pulse_->playIntoDesktop(440, 0.5, &error);
  ASSERT_NE(tone, nullptr) << error;
  auto levels = pulse_->recordLevels(PulseWorld::kDesktopMonitor, 500ms, &error);
  ASSERT_TRUE(levels) << error;
  // Amplitude 0.5 is -6 dBFS; the first block may start late, so only the peak is exact.
  EXPECT_NEAR(levels->peakDb, -6.0, 1.0);
  EXPECT_NEAR(levels->frequencyHz, 440, 30);
  EXPECT_LT(peakOf(*pulse_, PulseWorld::kMicSource), -90);
}

TEST_F(WorldPulse, MicrophoneFeedToneArrivesOnTheMicrophone) {
  std::string error;
  auto tone = pulse_->playIntoMicrophone(880, 0.25, &error);
  ASSERT_NE(tone, nullptr) << error;
  auto levels = pulse_->recordLevels(PulseWorld::kMicSource, 500ms, &error);
  ASSERT_TRUE(levels) << error;
  // 20 * log10(0.25) is about -12 dBFS.
  EXPECT_NEAR(levels->peakDb, -12.0, 1.0);
  EXPECT_NEAR(levels->frequencyHz, 880, 40);
  EXPECT_LT(peakOf(*pulse_, PulseWorld::kDesktopMonitor), -90);
}

TEST_F(WorldPulse, SilentSourceAndIdleDevicesCarryDigitalSilence) {
  // The peak is infinite only if every recorded sample is zero, so the keeper streams mixed into
  // the sinks must be exact zeros too.
  EXPECT_TRUE(std::isinf(peakOf(*pulse_, PulseWorld::kSilentSource)));
  EXPECT_TRUE(std::isinf(peakOf(*pulse_, PulseWorld::kDesktopMonitor)));
  EXPECT_TRUE(std::isinf(peakOf(*pulse_, PulseWorld::kMicSource)));
}

TEST_F(WorldPulse, ToneEndsWithItsHandle) {
  std::string error;
  auto tone = pulse_->playIntoDesktop(440, 0.5, &error);
  ASSERT_NE(tone, nullptr) << error;
  EXPECT_GT(peakOf(*pulse_, PulseWorld::kDesktopMonitor), -10);
  // Copied now because the handle is gone by the time the process is checked.
  const pid_t pid = tone->pid();
  tone.reset();
  // Checked at once, without polling, so destroying the handle must have waited for the process to
  // end. The server's own view of the stream may lag, hence the wait before recording again.
  EXPECT_TRUE(processGone(pid));
  EXPECT_TRUE(waitForNoTones(*pulse_));
  EXPECT_LT(peakOf(*pulse_, PulseWorld::kDesktopMonitor), -90);
}

TEST_F(WorldPulse, TwoServersDoNotHearEachOther) {
  std::string error;
  auto other = PulseWorld::start({}, &error);
  ASSERT_NE(other, nullptr) << error;
  EXPECT_NE(other->serverAddress(), pulse_->serverAddress());
  auto tone = other->playIntoDesktop(440, 0.5, &error);
  ASSERT_NE(tone, nullptr) << error;
  EXPECT_GT(peakOf(*other, PulseWorld::kDesktopMonitor), -10);
  // Both servers use the same device names, so only the address each client is given keeps this
  // tone out of the fixture's server.
  EXPECT_LT(peakOf(*pulse_, PulseWorld::kDesktopMonitor), -90);
  EXPECT_EQ(playingStreams(*pulse_), kOnlyKeepers);
}

TEST_F(WorldPulse, PlayingIntoAMissingSinkFails) {
  std::string error;
  EXPECT_EQ(pulse_->playTone("no_such_sink", 440, 0.5, &error), nullptr);
  EXPECT_FALSE(error.empty());
  // This tests whether the optional holds a value, not the level, so even a peak of 0 dBFS would
  // count as a recording and fail here.
  EXPECT_FALSE(pulse_->recordPeakDb("no_such_source", 100ms, &error));
}

// The second speaker and microphone render like the first ones, and the second microphone can
// be unplugged and plugged back as a USB one would.
TEST(WorldPulseSpareDevices, CanBeUnpluggedAndPluggedBack) {
  PulseWorld::Options options;
  options.spareDevices = true;
  std::string error;
  auto pulse = PulseWorld::start(options, &error);
  ASSERT_NE(pulse, nullptr) << error;
  EXPECT_EQ(names(*pulse, "sinks"),
            (std::vector<std::string>{PulseWorld::kDesktopSink, PulseWorld::kMicFeedSink,
                                      PulseWorld::kSpareSink, PulseWorld::kSpareMicFeedSink}));
  const std::string sinks = pactlOutput(*pulse, {"list", "sinks"});
  EXPECT_NE(sinks.find("Description: Kelvora Second Speaker\n"), std::string::npos) << sinks;

  auto speaker = pulse->playTone(PulseWorld::kSpareSink, 440, 0.5, &error);
  ASSERT_NE(speaker, nullptr) << error;
  // Both tones stay alive to the end of the test. This one plays into the feed sink, not the
  // source being unplugged, so the microphone should carry it again after plugBack() with no new
  // tone.
  auto mic = pulse->playTone(PulseWorld::kSpareMicFeedSink, 880, 0.25, &error);
  ASSERT_NE(mic, nullptr) << error;
  EXPECT_NEAR(peakOf(*pulse, PulseWorld::kSpareMonitor), -6.0, 1.0);
  EXPECT_NEAR(peakOf(*pulse, PulseWorld::kSpareMicSource), -12.0, 1.0);
  EXPECT_LT(peakOf(*pulse, PulseWorld::kMicSource), -90);
  EXPECT_LT(peakOf(*pulse, PulseWorld::kDesktopMonitor), -90);

  // The second round unplugs a source that plugBack() itself loaded, so a single lucky cycle is
  // not enough.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(pulse->unplug(PulseWorld::kSpareMicSource, &error)) << error;
    auto sources = names(*pulse, "sources");
    EXPECT_EQ(std::count(sources.begin(), sources.end(), PulseWorld::kSpareMicSource), 0);
    EXPECT_FALSE(pulse->recordPeakDb(PulseWorld::kSpareMicSource, 100ms, &error));
    ASSERT_TRUE(pulse->plugBack(PulseWorld::kSpareMicSource, &error)) << error;
    EXPECT_NEAR(peakOf(*pulse, PulseWorld::kSpareMicSource), -12.0, 1.0) << "round " << round;
    const std::string listing = pactlOutput(*pulse, {"list", "sources"});
    // The description comes back only if the module is loaded again with its original arguments.
    EXPECT_NE(listing.find("Description: Kelvora Second Microphone\n"), std::string::npos);
  }
  EXPECT_FALSE(pulse->unplug("no_such_source", &error));
  // The last round already plugged the microphone back, so no unloaded module is left to restore.
  EXPECT_FALSE(pulse->plugBack(PulseWorld::kSpareMicSource, &error)) << "nothing to plug back";
}

TEST(WorldPulseShutdown, DestructionLeavesNoProcessOrFolder) {
  std::string error;
  auto pulse = PulseWorld::start({}, &error);
  ASSERT_NE(pulse, nullptr) << error;
  auto tone = pulse->playIntoDesktop(440, 0.5, &error);
  ASSERT_NE(tone, nullptr) << error;
  const pid_t daemon = pulse->pid(), pacat = tone->pid();
  // auto drops the reference folder() returns, so this is a copy of the path that stays valid
  // after the server object is destroyed.
  const auto folder = pulse->folder();
  // Shows that the daemon was alive beforehand, so its absence below is the work of the
  // destructor.
  EXPECT_FALSE(processGone(daemon));
  tone.reset();
  pulse.reset();
  EXPECT_TRUE(processGone(daemon));
  EXPECT_TRUE(processGone(pacat));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(WorldPulseShutdown, ToneOutlivingItsServerStillEndsCleanly) {
  std::string error;
  auto pulse = PulseWorld::start({}, &error);
  ASSERT_NE(pulse, nullptr) << error;
  auto tone = pulse->playIntoMicrophone(440, 0.5, &error);
  ASSERT_NE(tone, nullptr) << error;
  const pid_t pacat = tone->pid();
  // The reverse of the usual order: the server goes first while the tone is still playing.
  pulse.reset();
  // pacat loses its server and its generator sees a broken pipe: neither may hang or kill us.
  tone.reset();
  EXPECT_TRUE(processGone(pacat));
}

}  // namespace
}  // namespace testing_world
