#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the demo and the benchmarks need,
# and builds the engine's own libobs with the libraries it needs (scripts/libobs/build-linux.sh).
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  # build
  cmake g++ pkg-config make libgtest-dev libgmock-dev
  # sanitizer and fuzz builds (libFuzzer, symbolized reports)
  clang libclang-rt-14-dev llvm
  # X11, HTTPS, test HTTPS service
  libx11-dev libxrandr-dev libxext-dev libcurl4-openssl-dev libssl-dev libcpp-httplib-dev nlohmann-json3-dev
  # the sync clapper and its probe talk to the sound server directly
  libpulse-dev
  # test and demo environment
  xvfb x11-utils pulseaudio pulseaudio-utils ffmpeg libgl1-mesa-dri libegl-mesa0 openssl
  python3 procps
  # the headless Wayland desktop of the Wayland tests: a session bus, PipeWire with its session
  # manager and PulseAudio server, sway with XWayland, the portal front-end; its wlroots back-end
  # is built from Debian's source (scripts/wayland/portal-wlr.sh) with what it builds with
  dbus-daemon libglib2.0-bin pipewire pipewire-bin wireplumber pipewire-pulse sway xwayland
  x11-xserver-utils xdg-desktop-portal
  meson ninja-build libinih-dev libgbm-dev wayland-protocols libsystemd-dev
  # what a crash leaves, read as GStreamer-based players read it (its discoverer, and a reader
  # of the crash tests built against it)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gstreamer1.0-plugins-base-apps libgstreamer1.0-dev
  # the pointer device that the tests give the headless desktop: a Wayland client whose
  # protocol code wayland-scanner generates
  libwayland-dev libwayland-bin
  # protocol schema checks of the end-to-end tests
  python3-jsonschema
  # the soak benchmark's trace of the fragment commits (bench/soak.py --trace-syncs)
  strace
  # libobs's converter tests on an emulated processor without AVX2
  qemu-user
  # the .deb package (library dependencies are worked out by dpkg-shlibdeps)
  dpkg-dev file
  # Windows cross-build (mingw-w64 with POSIX threads, GoogleTest sources, nasm and zlib for
  # libobs's dependencies) and Wine to run it
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64
  nasm libz-mingw-w64-dev xz-utils
  # the test Wine's PulseAudio driver, rebuilt from Debian's Wine source (scripts/wine/loopback-wine.sh)
  autoconf flex bison
)

# What the engine's own libobs builds with (scripts/libobs/build-linux.sh): libobs 32.2 with its
# FFmpeg, VPL and NVIDIA's headers built from Debian's sources, and the 30.2.3 kept for
# comparisons (and for a clone without ../shared/third_party) against Debian 12's FFmpeg.
# libobs 32 finds EGL only beside GLVND's libOpenGL (libopengl-dev); without it, its OpenGL
# module is built referring to EGL functions that nothing defines.
packages+=(
  patch xz-utils libsimde-dev uthash-dev uuid-dev zlib1g-dev libjansson-dev libmbedtls-dev
  libx264-dev libva-dev libpci-dev libdrm-dev libegl-dev libgl-dev libopengl-dev libglib2.0-dev
  libx11-xcb-dev libxcomposite-dev libxfixes-dev libxinerama-dev libxcb1-dev libxcb-shm0-dev
  libxcb-xfixes0-dev libxcb-randr0-dev libxcb-xinerama0-dev libxcb-composite0-dev
  libxcb-xinput-dev extra-cmake-modules
  # Wayland: libobs's Wayland platform and the ScreenCast portal's PipeWire capture
  libwayland-dev libxkbcommon-dev libpipewire-0.3-dev libspa-0.2-dev
  libavcodec-dev libavdevice-dev libavfilter-dev libavformat-dev libavutil-dev
  libswresample-dev libswscale-dev
)

# The Node.js client and its tests. A machine that already has node and npm (for example from
# another vendor's package, which would conflict with Debian's npm) keeps them.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing ${#missing[@]} Debian packages (about 3 minutes on a fresh machine): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  started=$(date +%s)
  $sudo apt-get update -qq
  # The plug-in package recommends a desktop stack we never use.
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "Debian packages: installed in $(($(date +%s) - started)) s"
fi

# Quiet when the build is already in the cache.
bash "$(dirname "$0")/libobs/build-linux.sh"
# The ScreenCast portal's back-end of the Wayland tests (a few seconds; quiet when cached).
bash "$(dirname "$0")/wayland/portal-wlr.sh" >/dev/null
# The Wine that the Wine tests run under (scripts/wine/test-wine; about 50 s, quiet when cached).
bash "$(dirname "$0")/wine/loopback-wine.sh"
