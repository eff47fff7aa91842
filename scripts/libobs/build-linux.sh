#!/usr/bin/env bash
# Builds the engine's own libobs: libobs, its OpenGL module and the plug-in modules the engine
# hosts, from the source of source.sh with our patches, into a cache outside the work tree keyed
# by the source, the patches and the dependencies: $KELVORA_CACHE_DIR (default
# ~/.cache/kelvora)/libobs-<version>-<key>. The distribution's libobs never serves: it lacks the
# patches that commit every fragment of a recording to disk.
#   32.2.2 (the default): all eight modules, the hardware encoders obs-nvenc (with its helper
#     program obs-nvenc-test in bin/) and obs-qsv11 and the Wayland screen capture linux-pipewire
#     among them, libobs and its OpenGL module with Wayland support, against FFmpeg 7.1, VPL and
#     NVIDIA's headers from linux-deps.sh, built with a CMake from cmake.sh; the prefix's lib/
#     carries that FFmpeg and VPL beside libobs.
#   30.2.3 (KELVORA_LIBOBS_GENERATION=30.2.3, for comparisons, or a clone without
#     ../shared/third_party): the five modules that need no vendor SDK, against Debian 12's
#     FFmpeg.
#
#   build-linux.sh                 builds when needed; quiet when the cache is there
#   build-linux.sh --print-prefix  prints the prefix, builds nothing
set -euo pipefail
source "$(dirname "$0")/source.sh"

if [ "$OBS_VERSION" = 32.2.2 ]; then
  PLUGINS="linux-capture;linux-pulseaudio;obs-ffmpeg;obs-outputs;obs-x264;obs-nvenc;obs-qsv11;linux-pipewire"
  deps=$(bash "$LIBOBS_SCRIPTS/linux-deps.sh" --print-prefix)
else
  PLUGINS="linux-capture;linux-pulseaudio;obs-ffmpeg;obs-outputs;obs-x264"
  deps=""
fi

prefix() {
  local key
  key=$( { libobs_build_key "$LIBOBS_SCRIPTS/build-linux.sh"; echo "$deps"; } | sha256sum | cut -c1-16)
  echo "$KELVORA_CACHE_DIR/libobs-$OBS_VERSION-$key"
}

if [ "${1:-}" = --print-prefix ]; then
  prefix
  exit 0
fi

target=$(prefix)
[ -f "$target/.complete" ] && exit 0

cmake=cmake
if [ -n "$deps" ]; then
  [ -f "$deps/.complete" ] || bash "$LIBOBS_SCRIPTS/linux-deps.sh"
  cmake=$(bash "$LIBOBS_SCRIPTS/cmake.sh")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$KELVORA_CACHE_DIR/libobs-$OBS_VERSION-build.log"
mkdir -p "$KELVORA_CACHE_DIR"
if [ -n "$deps" ]; then
  echo "libobs $OBS_VERSION: building libobs and its eight modules into $target (about 2 minutes on 2 cores; log: $log)"
else
  echo "libobs $OBS_VERSION: building into $target (about a minute on 2 cores; log: $log)"
fi
started=$(date +%s)
unpack_obs_source "$work/src"
rm -rf "$target"

# No front-end, scripting, browser or streaming-only outputs: only what capturing a screen
# (X11, or a Wayland session's through its ScreenCast portal and PipeWire) and PulseAudio and
# writing H.264/AAC into MP4 needs; 30.2.3 stays without Wayland. Relocatable: libobs finds its
# OpenGL module beside itself, wherever the installation is moved. A fixed build number, so that
# nothing is written into the source tree.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$target"
         -DOBS_VERSION_OVERRIDE="$OBS_VERSION" -DOBS_PLUGINS="$PLUGINS"
         -DENABLE_SCRIPTING=OFF -DENABLE_RELOCATABLE=ON
         -DENABLE_NEW_MPEGTS_OUTPUT=OFF)
if [ -n "$deps" ]; then
  # The engine's installation keeps each module in core/<module>/ and libobs with its
  # libraries in engine/lib/.
  options+=(-DOBS_BUILD_NUMBER=1 -DENABLE_FRONTEND=OFF -DENABLE_WAYLAND=ON -DENABLE_PIPEWIRE=ON
            -DCMAKE_PREFIX_PATH="$deps" "-DOBS_MODULE_EXTRA_RPATH=\$ORIGIN/../../engine/lib")
  export PKG_CONFIG_PATH="$deps/lib/pkgconfig"
else
  options+=(-DOBS_CMAKE_VERSION=3.0.0 -DENABLE_UI=OFF -DENABLE_NATIVE_NVENC=OFF -DENABLE_WAYLAND=OFF)
fi
build() {
  "$cmake" -S "$work/src" -B "$work/build" "${options[@]}" &&
  "$cmake" --build "$work/build" -j"$(nproc)" &&
  "$cmake" --install "$work/build" --strip || return 1
  if [ -n "$deps" ]; then
    # The libraries libobs and its modules were built against go with them, and NVIDIA's
    # headers for what tests build against obs-nvenc.
    cp -a "$deps"/lib/lib*.so.* "$target/lib/" && cp -a "$deps/include/ffnvcodec" "$target/include/" ||
      return 1
  fi
  # A build that a missing development package quietly changed (libobs-opengl without EGL's
  # loader, say) links but fails to load: every library and module must resolve every symbol.
  local unresolved
  unresolved=$(for f in "$target"/lib/*.so "$target"/lib/obs-plugins/*.so; do
                 ldd -r "$f" 2>&1 | grep -E 'undefined symbol|not found' | sed "s|^|$f: |"
               done)
  if [ -n "$unresolved" ]; then
    echo "$unresolved"
    echo "libobs $OBS_VERSION: the built libraries leave symbols or libraries unresolved"
    return 1
  fi
}
build >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  echo "libobs $OBS_VERSION: build failed; the whole log is $log" >&2
  exit 1
}
touch "$target/.complete"
echo "libobs $OBS_VERSION: built in $(($(date +%s) - started)) s"
