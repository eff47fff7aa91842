/*
 * Launches a private Xvfb through a shell, learns its display number from its stdout and hands it
 * out once a client can connect. The temporary folder comes first because the command line names
 * the log file inside it. One deadline, set before the number is read, also limits the connection
 * attempts that follow. Failures after the launch quote the server's log.
 */
#include "world/xvfb.h"

#include <X11/Xlib.h>

#include "world/dies_with_parent.h"

#include <charconv>
#include <thread>

namespace testing_world {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Between single quotes the shell takes every character literally except the quote itself, which
// has to be closed, escaped and reopened: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Whether a client can open the display.
bool acceptsClients(const std::string& display) {
  // XOpenDisplay completes the connection handshake, so success shows a server that answers and
  // not just a socket that exists.
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

}  // namespace

XvfbOptions XvfbOptions::dualScreen() {
  XvfbOptions o;
  o.screens = {XvfbScreen{1920, 1080, 24}, XvfbScreen{1280, 720, 24}};
  return o;
}

XvfbOptions XvfbOptions::singleScreen(int width, int height, int depth) {
  XvfbOptions o;
  o.screens = {XvfbScreen{width, height, depth}};
  return o;
}

std::unique_ptr<Xvfb> Xvfb::start(const Options& options, std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<Xvfb> {
    if (error) *error = what;
    return nullptr;
  };
  if (options.screens.empty()) return fail("Xvfb needs at least one screen");

  std::unique_ptr<Xvfb> x(new Xvfb());
  x->screens_ = options.screens;
  std::string why;
  x->folder_ = testing_support::TempDir::create("kelvora-xvfb-", &why);
  if (!x->folder_) return fail(why);

  // The display number comes back on stdout (-displayfd 1): no extra descriptor has to be
  // inherited, and the server binds the first number whose lock it can take, so parallel
  // servers never collide.
  std::string command = "exec Xvfb -displayfd 1 -nolisten tcp -noreset";
  // dualScreen() yields " -screen 0 1920x1080x24 -screen 1 1280x720x24".
  for (size_t i = 0; i < options.screens.size(); ++i) {
    const XvfbScreen& s = options.screens[i];
    command += " -screen " + std::to_string(i) + " " + std::to_string(s.width) + "x" +
               std::to_string(s.height) + "x" + std::to_string(s.depth);
  }
  if (options.screens.size() > 1) command += " +xinerama -extension RANDR";
  for (const auto& a : options.extraArgs) command += " " + shellQuote(a);
  // The shell only sends the server's chatter to a log file and then becomes the server.
  command += " 2>" + shellQuote((x->folder_->path() / "xvfb.log").string());

  testing_support::Subprocess::Options spawn;
  spawn.argv = diesWithParent({"/bin/sh", "-c", command});
  spawn.pipeStdout = true;
  spawn.quiet = true;
  x->process_ = testing_support::Subprocess::start(spawn, &why);
  if (!x->process_) return fail(why);

  auto deadline = Clock::now() + options.startTimeout;
  testing_support::LineReader reader(x->process_->stdoutFd());
  auto line = reader.readLine(options.startTimeout);
  // Anything but a line made up of digits is refused, so the text can be used below both as a
  // number and as part of the display name.
  if (!line || line->empty() || line->find_first_not_of("0123456789") != std::string::npos) {
    // Stopped before log() is read for the message, so the server's last output can be in it.
    x->process_->stop();
    return fail("Xvfb did not report a display number" +
                std::string(reader.eof() ? " (it exited)" : " in time") + ": " + x->log());
  }
  // The line "99" gives number_ 99 and display_ ":99".
  std::from_chars(line->data(), line->data() + line->size(), x->number_);
  x->display_ = ":" + *line;

  while (!acceptsClients(x->display_)) {
    // Checked on each round so that a server that died is reported at once instead of at the
    // deadline.
    if (!x->process_->running()) return fail("Xvfb exited: " + x->log());
    if (Clock::now() >= deadline)
      return fail("Xvfb " + x->display_ + " accepts no clients: " + x->log());
    std::this_thread::sleep_for(20ms);
  }
  return x;
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
  // process_ is null if start() gave up before the launch, and the destructor still comes through
  // here.
  if (process_) process_->stop();
}

std::vector<std::string> Xvfb::environment() const {
  // start() creates no such file; naming it keeps clients from reading the user's own authority
  // file.
  return {"DISPLAY=" + display_,
          "XAUTHORITY=" + (folder_->path() / "no-xauthority").string()};
}

std::string Xvfb::log() const { return testing_support::readFile(folder_->path() / "xvfb.log"); }

}  // namespace testing_world
