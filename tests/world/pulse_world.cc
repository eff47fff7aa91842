/*
 * Runs a private PulseAudio daemon for a test, with null sinks as its speakers and microphones
 * remapped from the monitors of further null sinks. start() makes a temporary folder, writes the
 * daemon's script and settings there, spawns the daemon and polls it until the script has run.
 * After that the methods act through child processes that environment() points at the folder's
 * socket, so they need both the folder and a running daemon. unplug() and plugBack() work as a
 * pair through unplugged_, which keeps what is needed to load a removed module again.
 */
#include "world/pulse_world.h"

#include <sstream>
#include <thread>

#include "world/dies_with_parent.h"
#include "world/env_list.h"

namespace testing_world {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Unix socket paths must fit in sun_path (108 bytes).
constexpr size_t kMaxSocketPath = 100;

// The description sits in single quotes inside a double-quoted argument, so it must contain
// neither kind of quote. The newline ends the script command.
std::string nullSink(const std::string& name, const std::string& description) {
  return "load-module module-null-sink sink_name=" + name +
         " sink_properties=\"device.description='" + description + "'\"\n";
}

// A real capture device rather than a monitor, so it is listed like a microphone; it hears
// what plays into `feed`.
std::string microphone(const std::string& feed, const std::string& name,
                       const std::string& description) {
  // The master is the monitor of `feed`, so the script must load that sink before this line.
  return "load-module module-remap-source master=" + feed + ".monitor source_name=" + name +
         " source_properties=\"device.description='" + description + "'\"\n";
}

// The daemon runs these lines from top to bottom and, started with --fail=yes, gives up at the
// first that fails. Each device must therefore come after the ones it refers to: sinks before the
// microphones that remap them, and the silent source before the loopbacks that read it.
std::string startupScript(const fs::path& socket, const PulseWorldOptions& options) {
  // The sinks that get a keeper stream and the suspend and resume below; a sink loaded without
  // being added here gets neither.
  std::vector<const char*> sinks = {PulseWorld::kDesktopSink, PulseWorld::kMicFeedSink};
  std::string pa;
  pa += "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n";
  pa += nullSink(PulseWorld::kDesktopSink, PulseWorld::kDesktopDescription);
  pa += nullSink(PulseWorld::kMicFeedSink, PulseWorld::kMicFeedDescription);
  pa += microphone(PulseWorld::kMicFeedSink, PulseWorld::kMicSource, PulseWorld::kMicDescription);
  // Supplies the silence that the keeper loopbacks play, which adds nothing to what a test
  // measures.
  pa += std::string("load-module module-null-source source_name=") + PulseWorld::kSilentSource +
        " description=\"" + PulseWorld::kSilentDescription + "\"\n";
  if (options.spareDevices) {
    pa += nullSink(PulseWorld::kSpareSink, PulseWorld::kSpareSinkDescription);
    pa += nullSink(PulseWorld::kSpareMicFeedSink, PulseWorld::kSpareMicFeedDescription);
    pa += microphone(PulseWorld::kSpareMicFeedSink, PulseWorld::kSpareMicSource,
                     PulseWorld::kSpareMicDescription);
    sinks.insert(sinks.end(), {PulseWorld::kSpareSink, PulseWorld::kSpareMicFeedSink});
  }
  // A null sink that nobody asks for low latency renders two seconds at a time, so a tone or a
  // recording would start up to two seconds late. A silent low-latency stream into each sink
  // keeps them rendering in small blocks, as real hardware does.
  for (const char* sink : sinks)
    pa += std::string("load-module module-loopback source=") + PulseWorld::kSilentSource +
          " sink=" + sink + " latency_msec=150 source_dont_move=true sink_dont_move=true" +
          " sink_input_properties=media.name=" + PulseWorld::kKeeperStreamName +
          " source_output_properties=media.name=" + PulseWorld::kKeeperStreamName + "\n";
  // Each sink rendered its first two-second block before its keeper came; a suspend and resume
  // drops that block and starts over with the keeper's small one.
  for (const char* sink : sinks)
    pa += std::string("suspend-sink ") + sink + " 1\nsuspend-sink " + sink + " 0\n";
  // These two stay at the end, the source last: waitUntilReady() takes the default source as the
  // sign that the whole script has run, so a device loaded after them could still be absent when
  // start() returns.
  pa += std::string("set-default-sink ") + PulseWorld::kDesktopSink + "\n";
  pa += std::string("set-default-source ") + PulseWorld::kMicSource + "\n";
  return pa;
}

// The daemon's settings: the format the captures work in, and no exit when idle.
std::string daemonConfig() {
  // With flat volumes off, the volume of one stream does not move the volume of its sink, and so
  // leaves the levels of other streams alone.
  return "default-sample-format = s16le\n"
         "default-sample-rate = 48000\n"
         "default-sample-channels = 2\n"
         "exit-idle-time = -1\n"
         "flat-volumes = no\n";
}

// A client that reads this talks to our server only and never starts a daemon of its own.
std::string clientConfig(const std::string& server, const fs::path& cookie) {
  return "autospawn = no\n"
         "default-server = " + server + "\n"
         "cookie-file = " + cookie.string() + "\n"
         "auto-connect-localhost = no\n"
         "auto-connect-display = no\n";
}

}  // namespace

// Returns null on any failure, with the reason in `error` if that is given. A failed start
// destroys the half-built world, whose destructor copes with a daemon that was never spawned.
std::unique_ptr<PulseWorld> PulseWorld::start(const Options& options, std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<PulseWorld> {
    if (error) *error = what;
    return nullptr;
  };
  std::unique_ptr<PulseWorld> w(new PulseWorld());
  std::string why;
  w->folder_ = testing_support::TempDir::create("kelvora-pulse-", &why);
  // The default temporary directory may be too deep for a socket. A folder path of 93 characters
  // plus "/native" makes 100 and stays; one of 94 makes 101 and is replaced by a folder in /tmp.
  if (w->folder_ && (w->folder_->path() / "native").string().size() > kMaxSocketPath)
    w->folder_ = testing_support::TempDir::createIn("/tmp", "kelvora-pulse-", &why);
  if (!w->folder_) return fail(why);

  // Taken only now, because the fallback above may have replaced folder_.
  const fs::path& dir = w->folder_->path();
  const auto privateMode = fs::perms::owner_all;
  for (const char* sub : {"runtime", "state", "home/.config/pulse"})
    if (!w->folder_->makeDir(sub, privateMode, &why)) return fail(why);
  // All three files must exist before the spawn: the daemon reads the script and its settings as
  // it starts, and clients are pointed at client.conf by environment().
  if (!w->folder_->writeFile("world.pa", startupScript(dir / "native", options), &why) ||
      !w->folder_->writeFile("daemon.conf", daemonConfig(), &why) ||
      !w->folder_->writeFile("client.conf",
                             clientConfig(w->serverAddress(), dir / "home/.config/pulse/cookie"),
                             &why))
    return fail(why);

  testing_support::Subprocess::Options spawn;
  // -n leaves out the default script, so only world.pa decides which devices exist. --daemonize=no
  // keeps the server as the very process that daemon_ watches, and --fail=yes turns a bad script
  // line into an exit that waitUntilReady() notices.
  spawn.argv = diesWithParent({"pulseaudio",
                "-n",
                "-F", (dir / "world.pa").string(),
                "--daemonize=no",
                "--use-pid-file=no",
                "--system=no",
                "--exit-idle-time=-1",
                "--disallow-exit",
                "--realtime=no",
                "--high-priority=no",
                "--fail=yes",
                "--log-target=file:" + (dir / "pulse.log").string()});
  spawn.env = w->environment();
  // The bus addresses lead nowhere, so the daemon neither registers on a desktop session's bus
  // nor asks for realtime scheduling.
  spawn.env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
  spawn.env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
  spawn.env.push_back("PULSE_CONFIG=" + (dir / "daemon.conf").string());
  spawn.env.push_back("XDG_CONFIG_HOME=" + (dir / "home/.config").string());
  spawn.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SINK", "PULSE_SOURCE", "PULSE_PROP",
                    "XDG_CONFIG_DIRS"};
  // As root it warns that it is not meant to run as root, and runs all the same.
  spawn.quiet = true;
  w->daemon_ = testing_support::Subprocess::start(spawn, &why);
  if (!w->daemon_) return fail(why);

  // The message takes in the daemon's log while `w` still exists, since log() reads it from the
  // world's own folder.
  if (!w->waitUntilReady(options.startTimeout, &why)) {
    w->stop();
    return fail(why + "\n" + w->log());
  }
  return w;
}

// Asks at least once, even with a timeout of zero, because the deadline is checked after the
// query. `error` must not be null here.
bool PulseWorld::waitUntilReady(std::chrono::milliseconds timeout, std::string* error) const {
  auto deadline = Clock::now() + timeout;
  std::string out;
  for (;;) {
    // Without this check a daemon that gave up on its script would be polled until the deadline.
    if (!daemon_->running()) {
      *error = "pulseaudio exited during start-up";
      return false;
    }
    out.clear();
    // The script sets the defaults last, so seeing them means every device is there.
    if (pactl({"info"}, &out) == 0 &&
        out.find(std::string("Default Source: ") + kMicSource) != std::string::npos)
      return true;
    if (Clock::now() >= deadline) {
      *error = "pulseaudio did not answer in time; last pactl info:\n" + out;
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

PulseWorld::~PulseWorld() { stop(); }

// May run twice, as after a failed start, where the destructor calls it again.
void PulseWorld::stop() {
  if (daemon_) daemon_->stop();
}

// Must name the same socket file as the path start() hands to startupScript().
std::string PulseWorld::serverAddress() const {
  return "unix:" + (folder_->path() / "native").string();
}

// Shared by the daemon and its clients. HOME and the runtime and state paths lie in the world's
// folder, which keeps the user's own PulseAudio files out of play.
std::vector<std::string> PulseWorld::environment() const {
  const fs::path& dir = folder_->path();
  return {"PULSE_SERVER=" + serverAddress(),
          "PULSE_CLIENTCONFIG=" + (dir / "client.conf").string(),
          "PULSE_COOKIE=" + (dir / "home/.config/pulse/cookie").string(),
          "PULSE_RUNTIME_PATH=" + (dir / "runtime").string(),
          "PULSE_STATE_PATH=" + (dir / "state").string(),
          "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
          "HOME=" + (dir / "home").string()};
}

std::string PulseWorld::log() const { return testing_support::readFile(folder_->path() / "pulse.log"); }

// Returns what runCommand gives, which callers compare with 0 for success.
int PulseWorld::pactl(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::runCommand(argv, out, environment(), 10s);
}

std::unique_ptr<Tone> PulseWorld::playTone(const std::string& sink, double frequencyHz,
                                           double amplitude, std::string* error) const {
  auto tone = Tone::start(environment(), sink, frequencyHz, amplitude, error);
  if (!tone) return nullptr;
  // Returning only once the stream is connected lets a test measure right away.
  auto deadline = Clock::now() + 10s;
  // The closing quote is part of the match, so a stream called "a1" is not mistaken for "a10".
  const std::string wanted = "media.name = \"" + tone->streamName() + "\"";
  for (;;) {
    std::string out;
    if (pactl({"list", "sink-inputs"}, &out) == 0 && out.find(wanted) != std::string::npos)
      return tone;
    if (!tone->running()) {
      if (error) *error = "pacat playing into " + sink + " exited";
      return nullptr;
    }
    if (Clock::now() >= deadline) {
      if (error) *error = "the tone's stream did not appear on " + sink;
      return nullptr;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// Removes the source by unloading the module that provides it. For a microphone that is the remap
// alone: its feed sink stays, and a tone playing into it goes on.
bool PulseWorld::unplug(const std::string& source, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  // `pactl list sources` names each source's module; the short module list has its arguments.
  std::string sources, modules;
  if (pactl({"list", "sources"}, &sources) != 0 ||
      pactl({"list", "short", "modules"}, &modules) != 0)
    return fail("pactl cannot list the sources and modules");
  // The tab and newline around the name demand a whole match, not a mere prefix.
  const size_t named = sources.find("\tName: " + source + "\n");
  if (named == std::string::npos) return fail("no source " + source);
  const std::string ownerKey = "\tOwner Module: ";
  // Searching from the name onward finds the owner in the same source's block, where pactl prints
  // it after the name.
  const size_t owner = sources.find(ownerKey, named);
  if (owner == std::string::npos) return fail("no module provides " + source);
  const size_t ownerStart = owner + ownerKey.size();
  const std::string index = sources.substr(ownerStart, sources.find('\n', ownerStart) - ownerStart);
  std::istringstream lines(modules);
  for (std::string line; std::getline(lines, line);) {
    // index TAB name TAB arguments
    const size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
    if (tab == std::string::npos || line.substr(0, tab) != index) continue;
    // For "27", "module-remap-source" and arguments, the tabs are at 2 and 22, so the name is the
    // 19 characters from 3. Without a second tab it is the rest of the line, and the arguments are
    // empty.
    std::string name = line.substr(tab + 1, tab2 == std::string::npos ? tab2 : tab2 - tab - 1);
    std::string args = tab2 == std::string::npos ? "" : line.substr(tab2 + 1);
    // Remembered only after the unload succeeds, so a failure leaves nothing for plugBack() to
    // load twice.
    if (pactl({"unload-module", index}) != 0) return fail("the server keeps module " + index);
    unplugged_[source] = {std::move(name), std::move(args)};
    return true;
  }
  return fail("module " + index + " of " + source + " is not listed");
}

// Loads the module with its former arguments, so the source returns under its old name and
// description. The entry is erased only on success: a failed load can be tried again, while a
// second call after a good one reports an error.
bool PulseWorld::plugBack(const std::string& source, std::string* error) {
  auto it = unplugged_.find(source);
  if (it == unplugged_.end()) {
    if (error) *error = source + " was not unplugged";
    return false;
  }
  std::string out;
  if (pactl({"load-module", it->second.first, it->second.second}, &out) != 0) {
    if (error) *error = "the server cannot load " + it->second.first + " again: " + out;
    return false;
  }
  unplugged_.erase(it);
  return true;
}

std::unique_ptr<Tone> PulseWorld::playIntoDesktop(double frequencyHz, double amplitude,
                                                  std::string* error) const {
  return playTone(kDesktopSink, frequencyHz, amplitude, error);
}

// Plays into the feed sink, since a source takes no playback; the microphone hears it through the
// remapped monitor.
std::unique_ptr<Tone> PulseWorld::playIntoMicrophone(double frequencyHz, double amplitude,
                                                     std::string* error) const {
  return playTone(kMicFeedSink, frequencyHz, amplitude, error);
}

// None means the measurement failed; digital silence is a result, of minus infinity.
std::optional<double> PulseWorld::recordPeakDb(const std::string& source,
                                               std::chrono::milliseconds duration,
                                               std::string* error) const {
  auto levels = recordLevels(source, duration, error);
  if (!levels) return std::nullopt;
  return levels->peakDb;
}

std::optional<AudioLevels> PulseWorld::recordLevels(const std::string& source,
                                                    std::chrono::milliseconds duration,
                                                    std::string* error) const {
  return measureLevels(environment(), source, duration, error);
}

}  // namespace testing_world
