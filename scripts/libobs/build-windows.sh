#!/usr/bin/env bash
# Cross-builds libobs 30.2.3 for 64-bit Windows with mingw-w64: obs.dll, its Direct3D 11 and
# OpenGL modules and the five plug-in modules the engine hosts, from Debian's source tarball, the
# Windows parts that tarball leaves out (win-wasapi, win-capture, part of the Direct3D 11 module:
# ../shared/third_party, kept in the cache once found) and our patches (patches/30.2.3/ as on
# Linux, then patches-windows/). Its dependencies come from windows-deps.sh. The result goes into a cache
# outside the work tree, keyed by all of these: $KELVORA_CACHE_DIR/libobs-win64-30.2.3-<key>,
# laid out as bin/ (DLLs), lib/ (import libraries), include/obs/, data/libobs/, obs-plugins/64bit/
# and data/obs-plugins/<module>/. The desktop front-end (UI/) is never unpacked.
#
#   build-windows.sh                 builds when needed; quiet when the cache is there
#   build-windows.sh --print-prefix  prints the prefix, builds nothing
#   build-windows.sh --check-parts   exits 3, saying why, when the Windows parts are not found
set -euo pipefail
# Windows stays on 30.2.3 until its own move to 32.2.
KELVORA_LIBOBS_GENERATION=30.2.3
source "$(dirname "$0")/source.sh"

PLUGINS="win-capture;win-wasapi;obs-ffmpeg;obs-outputs;obs-x264"
PARTS=obs-studio-${OBS_VERSION}-windows-parts.tar.xz
PARTS_SHA256=30a0fc4cacf8fec2bcc88057962862a89c99d890db9269bc147659bbdcbf2644
REPO_ROOT="$(cd "$LIBOBS_SCRIPTS/../.." && pwd)"

# The Windows parts: the cache's copy, or the one beside the clone (copied into the cache).
find_parts() { find_third_party "$PARTS" "$PARTS_SHA256"; }

if [ "${1:-}" = --check-parts ]; then
  find_parts >/dev/null && exit 0
  echo "libobs $OBS_VERSION for Windows: $PARTS (win-wasapi, win-capture, d3d11-rebuild.cpp) is" \
       "neither in $KELVORA_CACHE_DIR/src nor in ../shared/third_party beside this clone" >&2
  exit 3
fi

deps=$(bash "$LIBOBS_SCRIPTS/windows-deps.sh" --print-prefix)
key=$( {
  libobs_build_key "$LIBOBS_SCRIPTS/build-windows.sh"
  echo "$PARTS_SHA256 $deps"
  cat "$LIBOBS_SCRIPTS"/patches-windows/*.patch "$REPO_ROOT/cmake/mingw-w64-x86_64.cmake"
} | sha256sum | cut -c1-16)
target="$KELVORA_CACHE_DIR/libobs-win64-$OBS_VERSION-$key"

if [ "${1:-}" = --print-prefix ]; then
  echo "$target"
  exit 0
fi

bash "$LIBOBS_SCRIPTS/windows-deps.sh"
[ -f "$target/.complete" ] && exit 0
parts=$(find_parts) || { bash "$0" --check-parts; exit 3; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$KELVORA_CACHE_DIR/libobs-win64-$OBS_VERSION-build.log"
echo "libobs $OBS_VERSION for Windows: building into $target (about 3 minutes on 2 cores; log: $log)"
started=$(date +%s)
unpack_obs_source "$work/src"
tar -xJf "$parts" -C "$work/src" --strip-components=1 \
  "${PARTS%.tar.xz}/plugins" "${PARTS%.tar.xz}/libobs-d3d11"
for p in "$LIBOBS_SCRIPTS"/patches-windows/*.patch; do
  if ! patch -s -p1 -d "$work/src" -i "$p"; then
    echo "libobs source: $(basename "$p") does not apply" >&2
    exit 1
  fi
done

# Header-only dependencies come from the build machine's own packages (uthash, SIMDe), through
# a folder of their own: the host's include folder as a whole must not reach the cross-build.
mkdir -p "$work/host-headers"
ln -s /usr/include/uthash.h /usr/include/utlist.h /usr/include/simde "$work/host-headers/"
# The engine's own toolchain, with the dependencies' prefix where find_package looks. zlib is
# Debian's (libz-mingw-w64-dev), linked in statically: the package has no zlib1.dll.
cat >"$work/toolchain.cmake" <<EOF
include("$REPO_ROOT/cmake/mingw-w64-x86_64.cmake")
list(APPEND CMAKE_FIND_ROOT_PATH "$deps")
EOF
rm -rf "$target"
{
  # CMAKE_SYSTEM_NAME up front: libobs decides its platform before project() reads the toolchain.
  PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH="" \
  cmake -S "$work/src" -B "$work/build" -DOBS_CMAKE_VERSION=3.0.0 \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$target" -DOBS_VERSION_OVERRIDE="$OBS_VERSION" \
    -DOBS_PLUGINS="$PLUGINS" -DENABLE_UI=OFF -DENABLE_SCRIPTING=OFF \
    -DENABLE_NEW_MPEGTS_OUTPUT=OFF -DENABLE_CCACHE=OFF -DUthash_INCLUDE_DIR="$work/host-headers" \
    -DZLIB_USE_STATIC_LIBS=ON
  cmake --build "$work/build" -j"$(nproc)"
  cmake --install "$work/build" --strip
  # Headers and import libraries, which the engine's build needs.
  cmake --install "$work/build" --component Development
} >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  echo "libobs $OBS_VERSION for Windows: build failed; the whole log is $log" >&2
  exit 1
}
touch "$target/.complete"
echo "libobs $OBS_VERSION for Windows: built in $(($(date +%s) - started)) s"
