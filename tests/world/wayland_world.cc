/*
 * Builds a complete desktop out of real daemons and tears it down again. start() prepares the
 * folder and its configuration files, then brings up the session bus, the sound servers, sway and,
 * if asked, the two portal processes, waiting for each stage to answer before the next one relies
 * on it. The parts find each other through paths in the temporary folder, which environment()
 * turns into variables for daemons, helper commands and test clients alike. spawn() gives each
 * daemon a log file there, and the failure messages quote those logs.
 */
#include "world/wayland_world.h"

#include <unistd.h>

#include <thread>

#include "world/dies_with_parent.h"
#include "world/env_list.h"

namespace testing_world {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// sway refuses to run as root, so as root the compositor (and the XWayland it starts) runs as
// this user; clients reach its socket by path.
constexpr const char* kCompositorUser = "nobody";
constexpr const char* kCompositorGroup = "nogroup";

// Returns the path the script prints, with its trailing newlines cut off, or an empty string when
// the script fails. The long timeout covers the first run, which has to build.
std::string portalBackendProgram() {
  std::string out;
  // The script builds the patched back-end into the dependency cache once, then names it.
  std::string script = std::string(KELVORA_SOURCE_DIR) + "/scripts/wayland/portal-wlr.sh";
  if (testing_support::runCommand({"bash", script}, &out, {}, 300s) != 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// `command -v` is built into the shell, hence the sh. The name is pasted in unquoted, so it must
// be a plain program name.
bool onPath(const std::string& program) {
  return testing_support::runCommand({"sh", "-c", "command -v " + program}, nullptr, {}, 10s) == 0;
}

// A bus that listens only on `socket`. The open policy lets the portal and its back-end claim
// their names without any policy files of their own.
std::string busConfig(const fs::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path=" + socket.string() + "</listen>\n"
         // The portal's permission store is started on demand, like on a desktop.
         "<servicedir>/usr/share/dbus-1/services</servicedir>\n"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

// The dialog: counts each showing, then does what the test asked of it.
std::string dialogScript(const fs::path& dir, ScreenDialog dialog) {
  // One line is appended per showing, before the answer, so that a cancelled or unanswered dialog
  // counts too; dialogsShown() counts these lines.
  std::string s = "#!/bin/sh\necho shown >> '" + (dir / "dialogs-shown").string() + "'\n";
  switch (dialog) {
    case ScreenDialog::Picks:
      // The back-end reads the chosen output's name from the script's standard output.
      s += std::string("echo ") + WaylandWorld::kOutputName + "\n";
      break;
    case ScreenDialog::Cancels:
      // Ending without printing a name is how the chooser reports that nothing was picked.
      break;
    case ScreenDialog::NeverAnswers:
      // Waits as long as the world is there (the back-end starts it through a shell of its
      // own, so it would outlive the back-end itself).
      s += "while [ -e '" + (dir / "bus.conf").string() + "' ]; do sleep 0.2; done\n";
      break;
  }
  return s;
}

}  // namespace

// Stops at the first thing missing, so `missing` names one program even when several are absent.
bool WaylandWorld::available(std::string* missing) {
  for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "sway",
                              "Xwayland", "xhost", "gdbus", "meson"}) {
    if (!onPath(program)) {
      if (missing) *missing = std::string(program) + " is not installed";
      return false;
    }
  }
  // The portal is installed outside PATH, so it is looked up by its full path, the same one
  // start() runs.
  if (access("/usr/libexec/xdg-desktop-portal", X_OK) != 0) {
    if (missing) *missing = "xdg-desktop-portal is not installed";
    return false;
  }
  return true;
}

std::unique_ptr<WaylandWorld> WaylandWorld::start(const Options& options, std::string* error) {
  // Returning nullptr also destroys the half-built world, and its destructor stops whatever had
  // been started by then.
  auto fail = [&](const std::string& what) -> std::unique_ptr<WaylandWorld> {
    if (error) *error = what;
    return nullptr;
  };
  std::string why;
  if (!available(&why)) return fail(why);
  std::unique_ptr<WaylandWorld> w(new WaylandWorld());
  w->timeout_ = options.startTimeout;
  w->width_ = options.width;
  w->height_ = options.height;
  // Under /tmp, which the compositor's user can pass through, with short socket paths.
  w->folder_ = testing_support::TempDir::createIn("/tmp", "kelvora-wayland-", &why);
  if (!w->folder_) return fail(why);
  const fs::path& dir = w->folder_->path();
  const bool root = geteuid() == 0;
  // The compositor may run as another user, who needs search permission on this folder to reach
  // sway-run inside it. Others get no read permission, so they can pass through but not list it.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const char* sub : {"run", "sway-run", "data", "config/xdg-desktop-portal-wlr", "cache",
                          "home", "tmp", "portals"})
    if (!w->folder_->makeDir(sub, fs::perms::owner_all, &why)) return fail(why);
  // sway-run is open to its owner alone, so the compositor could not create its socket there
  // without owning it.
  if (root &&
      testing_support::runCommand({"chown", std::string(kCompositorUser) + ":" + kCompositorGroup,
                                   (dir / "sway-run").string()}) != 0)
    return fail("cannot hand the compositor's folder to " + std::string(kCompositorUser));

  const std::string program = portalBackendProgram();
  if (program.empty()) return fail("the ScreenCast portal's back-end did not build");
  // Two levels up from the program is its install prefix: /p/libexec/name gives /p, and the portal
  // description is then expected under /p/share.
  const fs::path prefix = fs::path(program).parent_path().parent_path();
  std::error_code ec;
  fs::copy_file(prefix / "share/xdg-desktop-portal/portals/wlr.portal", dir / "portals/wlr.portal",
                ec);
  if (ec) return fail("no wlr.portal beside " + program);
  if (!w->folder_->writeFile("bus.conf", busConfig(dir / "bus"), &why) ||
      !w->folder_->writeFile("dialog", dialogScript(dir, options.dialog), &why) ||
      !w->folder_->writeFile("config/xdg-desktop-portal-wlr/config",
                             "[screencast]\nchooser_type=simple\nchooser_cmd=" +
                                 (dir / "dialog").string() + "\n", &why))
    return fail(why);
  // The back-end runs this file as a command, so it needs the execute bit.
  fs::permissions(dir / "dialog", fs::perms::owner_all);

  // XWayland is not up yet, so these daemons get an environment without DISPLAY.
  auto base = w->environment(false);
  auto bus = w->spawn("dbus", {"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(),
                               "--nofork", "--nopidfile"}, base, &why);
  if (!bus) return fail(why);
  w->processes_.push_back(std::move(bus));
  // The daemon creates the socket file itself, so its appearance shows that the bus has got as far
  // as listening.
  for (auto deadline = Clock::now() + w->timeout_; !fs::exists(dir / "bus");) {
    if (Clock::now() > deadline) return fail("the session bus did not come up");
    std::this_thread::sleep_for(10ms);
  }

  for (const char* daemon : {"pipewire", "wireplumber", "pipewire-pulse"}) {
    auto p = w->spawn(daemon, {daemon}, base, &why);
    if (!p) return fail(why);
    w->processes_.push_back(std::move(p));
    // WirePlumber gives up at once when PipeWire is not listening yet, and without it no
    // device becomes usable: on a busy machine PipeWire takes a while to open its socket.
    if (std::string(daemon) != "pipewire") continue;
    std::string answer;
    for (auto deadline = Clock::now() + w->timeout_;
         testing_support::runCommand({"pw-cli", "info", "0"}, &answer, base, 10s) != 0;) {
      if (Clock::now() > deadline) return fail("PipeWire did not answer" + w->soundServerLog());
      std::this_thread::sleep_for(20ms);
    }
  }
  std::string out;
  // The process exists well before its socket answers, so the first successful `pactl info` marks
  // it as ready for the module loads below.
  for (auto deadline = Clock::now() + w->timeout_; w->pactl({"info"}, &out) != 0;) {
    if (Clock::now() > deadline) return fail("pipewire-pulse did not answer");
    std::this_thread::sleep_for(20ms);
  }
  // The same devices as the PulseAudio world's: a desktop sink, and a microphone that hears
  // whatever plays into the feed sink.
  const std::vector<std::vector<std::string>> devices = {
      {"load-module", "module-null-sink", std::string("sink_name=") + kDesktopSink,
       "sink_properties=device.description=Kelvora-Desktop"},
      {"load-module", "module-null-sink", std::string("sink_name=") + kMicFeedSink},
      {"load-module", "module-remap-source",
       std::string("master=") + kMicFeedSink + ".monitor",
       std::string("source_name=") + kMicSource},
  };
  // List order matters: the remap source takes the feed sink's monitor as its master, so that sink
  // has to be loaded first.
  for (const auto& args : devices)
    if (w->pactl(args, &out) != 0) return fail("pactl " + args[0] + " failed");
  // pipewire-pulse answers a module's load before the graph holds its node, and names a default
  // only once the node is there: on a busy machine the first tries find nothing.
  const std::vector<std::vector<std::string>> defaults = {{"set-default-sink", kDesktopSink},
                                                          {"set-default-source", kMicSource}};
  for (const auto& args : defaults) {
    for (auto deadline = Clock::now() + w->timeout_; w->pactl(args, &out) != 0;) {
      if (Clock::now() > deadline)
        return fail("pactl " + args[0] + " failed: " + out + w->soundServerLog());
      std::this_thread::sleep_for(20ms);
    }
  }

  // XWayland lets in only its own user: root, the engine's, is added once it runs, and then
  // the session's variables are written where the test can read them.
  const fs::path ready = dir / "sway-run/env";
  // The display name is written to env.new and then renamed, so the wait below, which only checks
  // that `env` exists, can't read a half-written file. Because xhost runs before that, the file
  // also tells that the access step is over.
  w->folder_->writeFile(
      "sway.conf",
      "output " + std::string(kOutputName) + " mode " + std::to_string(options.width) + "x" +
          std::to_string(options.height) + "\n" +
          "output * bg #000000 solid_color\n"
          "default_border none\n"
          "exec sh -c 'XAUTHORITY=/nonexistent xhost +si:localuser:root >/dev/null; "
          "echo \"$DISPLAY\" > " + ready.string() + ".new && mv " + ready.string() + ".new " +
          ready.string() + "'\n",
      &why);
  std::vector<std::string> swayArgv = {"sway", "-c", (dir / "sway.conf").string()};
  // setpriv changes user and then executes sway in its own place, so no extra process stays
  // between the world and the compositor.
  if (root)
    swayArgv.insert(swayArgv.begin(), {"setpriv", std::string("--reuid=") + kCompositorUser,
                                       std::string("--regid=") + kCompositorGroup,
                                       "--clear-groups"});
  // The compositor gets its own short list instead of environment(): `run` is closed to the other
  // user, so its runtime folder is sway-run. The WLR_ variables have it run with one headless
  // output, software rendering and no input devices.
  auto sway = w->spawn("sway", swayArgv,
                       {"XDG_RUNTIME_DIR=" + (dir / "sway-run").string(), "HOME=" + dir.string(),
                        "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                        "WLR_LIBINPUT_NO_DEVICES=1", "WLR_HEADLESS_OUTPUTS=1"},
                       &why);
  if (!sway) return fail(why);
  // Ownership moves into processes_ on the next line, while the wait loop still has to ask whether
  // sway is alive.
  testing_support::Subprocess* compositor = sway.get();
  w->processes_.push_back(std::move(sway));
  for (auto deadline = Clock::now() + w->timeout_; !fs::exists(ready);) {
    // A sway that exits, over a bad configuration for example, is reported at once with its log
    // instead of after the whole timeout.
    if (!compositor->running()) return fail("sway exited:\n" + testing_support::readFile(dir / "sway.log"));
    if (Clock::now() > deadline) return fail("sway did not come up:\n" + testing_support::readFile(dir / "sway.log"));
    std::this_thread::sleep_for(20ms);
  }
  // The file holds one echoed line, such as ":0" and a newline. Once the newline is gone,
  // environment() can hand the value out as DISPLAY.
  w->xDisplay_ = testing_support::readFile(ready);
  while (!w->xDisplay_.empty() && w->xDisplay_.back() == '\n') w->xDisplay_.pop_back();

  if (options.portal) {
    std::vector<std::string> env = w->environment(false);
    // Without it the back-end hands out no restore data after a dialog.
    env.push_back("XDPW_PERSIST_MODE=permanent");
    // The back-end starts first and must own its bus name before the portal is launched, so that
    // the portal finds its implementation already there.
    w->portalBackend_ = w->spawn("portal-wlr",
                                 {program, "-l", "DEBUG", "-c",
                                  (dir / "config/xdg-desktop-portal-wlr/config").string()},
                                 env, &why);
    if (!w->portalBackend_ || !w->waitForBusName("org.freedesktop.impl.portal.desktop.wlr", &why))
      return fail("portal back-end: " + why);
    // Built afresh, so the back-end's persist setting isn't passed on. The two variables added
    // here lead the portal to the copied wlr.portal: one names the folder to search, the other the
    // desktop to match.
    env = w->environment(false);
    env.push_back("XDG_CURRENT_DESKTOP=sway");
    env.push_back("XDG_DESKTOP_PORTAL_DIR=" + (dir / "portals").string());
    w->portal_ = w->spawn("portal", {"/usr/libexec/xdg-desktop-portal", "-v"}, env, &why);
    if (!w->portal_ || !w->waitForBusName("org.freedesktop.portal.Desktop", &why))
      return fail("portal: " + why);
  }
  return w;
}

// Starts a daemon with its output appended to `name`.log in the temporary folder. The log readers
// below open those files by name, so a name changed in a call to spawn() must change there too.
std::unique_ptr<testing_support::Subprocess> WaylandWorld::spawn(const std::string& name,
                                                                  std::vector<std::string> argv,
                                                                  std::vector<std::string> env,
                                                                  std::string* error) const {
  testing_support::Subprocess::Options o;
  // The last "sh" becomes $0 of the inner shell and the daemon's words, appended next, become
  // "$@". They are passed on as they are, without being parsed again, and exec leaves no shell
  // waiting around the daemon. This relies on diesWithParent() keeping the command at the end of
  // its result.
  o.argv = diesWithParent({"sh", "-c", "exec \"$@\" >>'" + (tempDir() / (name + ".log")).string() +
                                           "' 2>&1", "sh"});
  o.argv.insert(o.argv.end(), argv.begin(), argv.end());
  o.env = std::move(env);
  o.unsetEnv = variablesToUnset();
  o.quiet = true;
  return testing_support::Subprocess::start(o, error);
}

// Asks the bus again and again until it answers "(true,)" for the name. The deadline is checked
// after each try, so there is at least one. `error` must not be null here, unlike in the public
// methods.
bool WaylandWorld::waitForBusName(const std::string& name, std::string* error) const {
  for (auto deadline = Clock::now() + timeout_;;) {
    std::string out;
    testing_support::runCommand({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                 "--object-path", "/org/freedesktop/DBus", "--method",
                                 "org.freedesktop.DBus.NameHasOwner", name},
                                &out, environment(false), 10s);
    if (out.find("true") != std::string::npos) return true;
    if (Clock::now() > deadline) {
      *error = name + " did not appear on the session bus:\n" + portalLog();
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// Connects on the first call and keeps that connection for later ones. The position is given
// against the configured screen size, so 0, 0 is the top left corner. After a failed move the
// pointer is kept, so later calls don't connect again.
bool WaylandWorld::movePointer(int x, int y, std::string* error) {
  if (!pointer_) pointer_ = WaylandPointer::connect(waylandSocket().string(), error);
  if (!pointer_) return false;
  if (pointer_->moveTo(x, y, width_, height_)) return true;
  if (error) *error = "the compositor hung up on the pointer";
  return false;
}

// Clients go before the servers they talk to: the pointer before sway, the portal before the bus,
// and the rest in reverse start order. folder_ is declared ahead of the processes and so is
// removed after them, which also ends a dialog still waiting on bus.conf.
WaylandWorld::~WaylandWorld() {
  pointer_.reset();
  stopPortal();
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) (*it)->stop();
}

std::vector<pid_t> WaylandWorld::pids() const {
  std::vector<pid_t> all;
  for (const auto& p : processes_) all.push_back(p->pid());
  // Both pointers are null in a world started without the portal.
  for (const auto* p : {portalBackend_.get(), portal_.get()})
    if (p) all.push_back(p->pid());
  return all;
}

// The front end stops before the back-end it calls. The objects stay in place, so when a test has
// called this, the destructor calls stop() on them a second time.
void WaylandWorld::stopPortal() {
  if (portal_) portal_->stop();
  if (portalBackend_) portalBackend_->stop();
}

// sway picks its socket name itself; in a fresh runtime folder the first one it tries, wayland-1,
// is free.
fs::path WaylandWorld::waylandSocket() const { return tempDir() / "sway-run/wayland-1"; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for the system
// bus or X credentials finds nothing instead of the host's own.
std::vector<std::string> WaylandWorld::environment(bool xwayland) const {
  const fs::path& dir = tempDir();
  std::vector<std::string> env = {
      "WAYLAND_DISPLAY=" + waylandSocket().string(),
      "XDG_SESSION_TYPE=wayland",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "bus").string(),
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
      "XDG_RUNTIME_DIR=" + (dir / "run").string(),
      "PULSE_SERVER=unix:" + (dir / "run/pulse/native").string(),
      "PULSE_RUNTIME_PATH=" + (dir / "run/pulse").string(),
      "HOME=" + (dir / "home").string(),
      "XDG_DATA_HOME=" + dataHome().string(),
      "XDG_CONFIG_HOME=" + (dir / "config").string(),
      "XDG_CACHE_HOME=" + (dir / "cache").string(),
      "TMPDIR=" + (dir / "tmp").string(),
      "XAUTHORITY=" + (dir / "no-xauthority").string()};
  // Left out until sway has reported its display, and whenever the caller wants a client that can
  // only use Wayland.
  if (xwayland && !xDisplay_.empty()) env.push_back("DISPLAY=" + xDisplay_);
  return env;
}

// DISPLAY is listed because environment() may leave it out, and an inherited value would then lead
// a child to the host's X server.
std::vector<std::string> WaylandWorld::variablesToUnset() {
  return {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SINK", "PULSE_SOURCE", "PULSE_PROP",
          "PULSE_CLIENTCONFIG", "PULSE_COOKIE", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
          "SESSION_MANAGER", "XDG_CURRENT_DESKTOP"};
}

int WaylandWorld::dialogsShown() const {
  std::string text = testing_support::readFile(tempDir() / "dialogs-shown");
  int n = 0;
  // The comparison adds 1 per newline, so two "shown" lines give 2.
  for (char c : text) n += c == '\n';
  return n;
}

// Returns the command's status, where 0 means success; start() repeats calls until it sees that.
int WaylandWorld::pactl(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::runCommand(argv, out, environment(false), 10s);
}

std::unique_ptr<Tone> WaylandWorld::playIntoDesktop(double hz, double amplitude,
                                                    std::string* error) const {
  return Tone::start(environment(false), kDesktopSink, hz, amplitude, error);
}

std::unique_ptr<Tone> WaylandWorld::playIntoMicrophone(double hz, double amplitude,
                                                       std::string* error) const {
  // The tone goes into the feed sink, not the microphone: kMicSource is remapped from that sink's
  // monitor, so recording it picks up the tone, while the desktop sink stays silent.
  return Tone::start(environment(false), kMicFeedSink, hz, amplitude, error);
}

std::string WaylandWorld::soundServerLog() const {
  std::string text;
  for (const char* daemon : {"pipewire", "wireplumber", "pipewire-pulse"})
    text += std::string("\n--- ") + daemon + ".log\n" +
            testing_support::readFile(tempDir() / (std::string(daemon) + ".log"));
  return text;
}

std::string WaylandWorld::portalLog() const {
  return testing_support::readFile(tempDir() / "portal-wlr.log") +
         testing_support::readFile(tempDir() / "portal.log");
}

}  // namespace testing_world
