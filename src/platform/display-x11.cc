#include "platform/display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <obs-nix-platform.h>
#include <util/base.h>

#include <atomic>

#include "platform/display_wayland.h"

namespace platform {

namespace {

// Size of the CRTC that drives `output`, if it is active.
bool outputSize(Display* dpy, XRRScreenResources* res, RROutput output, uint32_t& w,
                uint32_t& h) {
  XRROutputInfo* info = XRRGetOutputInfo(dpy, res, output);
  if (!info) return false;
  bool ok = false;
  if (info->connection == RR_Connected && info->crtc) {
    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, info->crtc)) {
      if (crtc->width > 0 && crtc->height > 0) {
        w = crtc->width;
        h = crtc->height;
        ok = true;
      }
      XRRFreeCrtcInfo(crtc);
    }
  }
  XRRFreeOutputInfo(info);
  return ok;
}

// Xlib's default answer to a failed connection (the X server ended, or the session did) is to
// end the process, wherever a connection is used: the engine must still finish its recording
// and answer its parent. With a handler of our own that returns, Xlib marks the connection
// failed and calls the connection's exit handler, which returns too.
int connectionFailed(Display*) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) blog(LOG_ERROR, "display: the connection to the X server is lost");
  return 0;
}

void keepRunning(Display*, void*) {}

}  // namespace

bool DisplayConnection::open() {
  // libobs uses the connection from its graphics and hotkey threads too.
  XInitThreads();
  XSetIOErrorHandler(connectionFailed);
  if (Display* dpy = XOpenDisplay(nullptr)) {
    native = dpy;
    XSetIOErrorExitHandler(dpy, keepRunning, nullptr);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(dpy);
    blog(LOG_INFO, "display: X11 (%s)", DisplayString(dpy));
    return true;
  }
  // A Wayland session without XWayland: libobs renders through the compositor's EGL.
  if (void* compositor = wayland::connect()) {
    native = compositor;
    wayland = true;
    obs_set_nix_platform(OBS_NIX_PLATFORM_WAYLAND);
    obs_set_nix_platform_display(compositor);
    blog(LOG_INFO, "display: Wayland, no X display");
    return true;
  }
  return false;
}

void DisplayConnection::close() {
  if (native && wayland)
    wayland::disconnect(native);
  else if (native)
    XCloseDisplay(static_cast<Display*>(native));
  native = nullptr;
  wayland = false;
}

bool DisplayConnection::primarySize(uint32_t& width, uint32_t& height) const {
  if (native && wayland) return wayland::firstOutputSize(native, width, height);
  Display* dpy = static_cast<Display*>(native);
  if (!dpy) return false;
  Window root = DefaultRootWindow(dpy);

  // libXrandr keeps a record per connection that it never frees when the server lacks RANDR,
  // so the server is asked first, through Xlib itself.
  int opcode = 0, eventBase = 0, errorBase = 0;
  if (XQueryExtension(dpy, "RANDR", &opcode, &eventBase, &errorBase) &&
      XRRQueryExtension(dpy, &eventBase, &errorBase)) {
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root)) {
      bool found = false;
      RROutput primary = XRRGetOutputPrimary(dpy, root);
      if (primary) found = outputSize(dpy, res, primary, width, height);
      for (int i = 0; !found && i < res->noutput; ++i)
        found = outputSize(dpy, res, res->outputs[i], width, height);
      XRRFreeScreenResources(res);
      if (found) return true;
    }
  }
  int screen = DefaultScreen(dpy);
  width = static_cast<uint32_t>(DisplayWidth(dpy, screen));
  height = static_cast<uint32_t>(DisplayHeight(dpy, screen));
  return width > 0 && height > 0;
}

const char* DisplayConnection::graphicsModule() { return "libobs-opengl"; }

}  // namespace platform
