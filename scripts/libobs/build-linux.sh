#!/usr/bin/env bash
# Makes libobs 30.2 or newer available to the engine's build. The system's libobs serves when it
# is 30.2+ and has the native MP4 output (Debian 13). Otherwise (Debian 12 ships 29) libobs
# 30.2.3, its OpenGL module and the five plug-in modules the engine hosts are built from Debian's
# source with our patches, into a cache outside the work tree keyed by the source and the
# patches: $KELVORA_CACHE_DIR (default ~/.cache/kelvora)/libobs-30.2.3-<key>.
#
#   build-linux.sh                 builds when needed; quiet when the cache is there
#   build-linux.sh --print-prefix  prints "system" or the cache's prefix, builds nothing
set -euo pipefail
source "$(dirname "$0")/source.sh"

# The modules the engine loads; each one's data goes with it.
PLUGINS="linux-capture;linux-pulseaudio;obs-ffmpeg;obs-outputs;obs-x264"

system_libobs_serves() {
  pkg-config --atleast-version=30.2 libobs 2>/dev/null || return 1
  local plugins
  plugins="$(pkg-config --variable=libdir libobs)/obs-plugins"
  grep -qa mp4_output "$plugins/obs-outputs.so" 2>/dev/null
}

prefix() {
  if [ "${KELVORA_LIBOBS:-}" != build ] && system_libobs_serves; then
    echo system
  else
    echo "$KELVORA_CACHE_DIR/libobs-$OBS_VERSION-$(libobs_build_key "$LIBOBS_SCRIPTS/build-linux.sh")"
  fi
}

if [ "${1:-}" = --print-prefix ]; then
  prefix
  exit 0
fi

target=$(prefix)
[ "$target" = system ] && exit 0
[ -f "$target/.complete" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$KELVORA_CACHE_DIR/libobs-$OBS_VERSION-build.log"
mkdir -p "$KELVORA_CACHE_DIR"
echo "libobs $OBS_VERSION: building into $target (about a minute on 2 cores; log: $log)"
started=$(date +%s)
fetch_obs_source
unpack_obs_source "$work/src"
rm -rf "$target"
{
  # No front-end, scripting, browser, streaming-only outputs or hardware-specific paths: only
  # what capturing a screen and PulseAudio and writing H.264/AAC into MP4 needs. Relocatable:
  # libobs finds its OpenGL module beside itself, wherever the installation is moved.
  cmake -S "$work/src" -B "$work/build" -DOBS_CMAKE_VERSION=3.0.0 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$target" \
    -DOBS_VERSION_OVERRIDE="$OBS_VERSION" -DOBS_PLUGINS="$PLUGINS" \
    -DENABLE_UI=OFF -DENABLE_SCRIPTING=OFF -DENABLE_WAYLAND=OFF -DENABLE_RELOCATABLE=ON \
    -DENABLE_NEW_MPEGTS_OUTPUT=OFF -DENABLE_NATIVE_NVENC=OFF
  cmake --build "$work/build" -j"$(nproc)"
  cmake --install "$work/build" --strip
} >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  echo "libobs $OBS_VERSION: build failed; the whole log is $log" >&2
  exit 1
}
touch "$target/.complete"
echo "libobs $OBS_VERSION: built in $(($(date +%s) - started)) s"
