#!/usr/bin/env bash
# Cross-builds libobs 32.2.2 for 64-bit Windows with mingw-w64: obs.dll, its Direct3D 11 and OpenGL
# modules, the seven plug-in modules the engine hosts (win-capture, win-wasapi, obs-ffmpeg with
# AMD's AMF encoder, obs-outputs, obs-x264, obs-nvenc, obs-qsv11) and the helper programs with which
# the hardware encoders check the GPU before they register (obs-nvenc-test.exe, obs-amf-test.exe,
# obs-qsv-test.exe). From upstream's source as on Linux (source.sh) and AMD's AMF headers, both from
# ../shared/third_party (kept in the cache once found, pinned by their SHA-256), with our patches
# (patches/32.2.2/ as on Linux, then patches-windows/). Its dependencies come from windows-deps.sh
# (FFmpeg, x264, jansson, mbedtls, the VPL dispatcher, NVIDIA's headers), its CMake from cmake.sh.
# The result goes into a cache outside the work tree, keyed by all of these:
# $KELVORA_CACHE_DIR/libobs-win64-32.2.2-<key>, laid out as bin/ (DLLs and the helper programs),
# lib/ (import libraries), include/obs/, data/libobs/, obs-plugins/64bit/ and
# data/obs-plugins/<module>/.
#
#   build-windows.sh                 builds when needed; quiet when the cache is there
#   build-windows.sh --print-prefix  prints the prefix, builds nothing
#   build-windows.sh --check-parts   exits 3, saying why, when the sources are not found
set -euo pipefail
KELVORA_LIBOBS_GENERATION=32.2.2
source "$(dirname "$0")/source.sh"

PLUGINS="win-capture;win-wasapi;obs-ffmpeg;obs-outputs;obs-x264;obs-nvenc;obs-qsv11"
AMF_HEADERS="amf-headers-1.4.36.tar.xz"
AMF_HEADERS_SHA256=60c330819e25a798552163d08bdccab34c08dc39cdab8ec7f46d1511e90603b2
REPO_ROOT="$(cd "$LIBOBS_SCRIPTS/../.." && pwd)"
HOST=x86_64-w64-mingw32
# What the result may import besides its own DLLs and those of windows-deps.sh: Windows's.
SYSTEM_DLLS="advapi32 avrt crypt32 d3d11 d3d9 d3dcompiler_47 dwmapi dxgi gdi32 iphlpapi kernel32"
SYSTEM_DLLS+=" msvcrt ole32 opengl32 rpcrt4 shcore shell32 user32 winmm ws2_32"

if [ "${1:-}" = --check-parts ]; then
  missing=""
  find_third_party "$OBS_UPSTREAM_TARBALL" "$OBS_UPSTREAM_SHA256" >/dev/null ||
    missing="$OBS_UPSTREAM_TARBALL"
  find_third_party "$AMF_HEADERS" "$AMF_HEADERS_SHA256" >/dev/null ||
    missing="${missing:+$missing and }$AMF_HEADERS"
  [ -z "$missing" ] && exit 0
  echo "libobs $OBS_VERSION for Windows: missing $missing, each pinned by its SHA-256: neither" \
       "in $KELVORA_CACHE_DIR/src nor in ../shared/third_party beside this clone" >&2
  exit 3
fi

deps=$(bash "$LIBOBS_SCRIPTS/windows-deps.sh" --print-prefix)
key=$( {
  libobs_build_key "$LIBOBS_SCRIPTS/build-windows.sh"
  echo "$AMF_HEADERS_SHA256 $deps"
  cat "$LIBOBS_SCRIPTS"/patches-windows/*.patch "$REPO_ROOT/cmake/mingw-w64-x86_64.cmake"
} | sha256sum | cut -c1-16)
target="$KELVORA_CACHE_DIR/libobs-win64-$OBS_VERSION-$key"

if [ "${1:-}" = --print-prefix ]; then
  echo "$target"
  exit 0
fi

bash "$LIBOBS_SCRIPTS/windows-deps.sh"
[ -f "$target/.complete" ] && exit 0
amf=$(find_third_party "$AMF_HEADERS" "$AMF_HEADERS_SHA256") || { bash "$0" --check-parts; exit 3; }
cmake=$(bash "$LIBOBS_SCRIPTS/cmake.sh")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$KELVORA_CACHE_DIR/libobs-win64-$OBS_VERSION-build.log"
echo "libobs $OBS_VERSION for Windows: building into $target (about 3 minutes on 2 cores; log: $log)"
started=$(date +%s)
unpack_obs_source "$work/src"
for p in "$LIBOBS_SCRIPTS"/patches-windows/*.patch; do
  if ! patch -s -p1 -d "$work/src" -i "$p"; then
    echo "libobs source: $(basename "$p") does not apply" >&2
    exit 1
  fi
done
# AMD's headers, laid out as texture-amf.cpp includes them (AMF/core/..., AMF/components/...).
mkdir -p "$work/amf"
tar -xJf "$amf" -C "$work/amf" --strip-components=1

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

# Every DLL and program runs with only Windows's DLLs, its own, those of windows-deps.sh and the
# toolchain's threads DLL (all of which the installation ships) beside it: an import of anything
# else (an import library of a DLL that ships nowhere) would keep a module from loading.
check_imports() {
  local file import lower status=0
  for file in "$target"/bin/*.dll "$target"/bin/*.exe "$target"/obs-plugins/64bit/*.dll; do
    for import in $($HOST-objdump -p "$file" | awk '/DLL Name:/ { print $3 }'); do
      lower=$(tr '[:upper:]' '[:lower:]' <<<"${import%.*}")
      case " $SYSTEM_DLLS " in *" $lower "*) continue ;; esac
      [ -f "$target/bin/$import" ] || [ -f "$deps/bin/$import" ] && continue
      [ "$lower" = libwinpthread-1 ] && continue
      echo "$(basename "$file") imports $import, which is neither Windows's nor built here"
      status=1
    done
  done
  return $status
}

rm -rf "$target"
build() {
  # CMAKE_SYSTEM_NAME up front: libobs decides its platform before project() reads the
  # toolchain. No front-end, scripting or streaming-only outputs; a fixed build number, so that
  # nothing is written into the source tree.
  PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH="" \
  "$cmake" -S "$work/src" -B "$work/build" \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$target" -DOBS_VERSION_OVERRIDE="$OBS_VERSION" -DOBS_BUILD_NUMBER=1 \
    -DOBS_PLUGINS="$PLUGINS" -DENABLE_FRONTEND=OFF -DENABLE_SCRIPTING=OFF \
    -DENABLE_NEW_MPEGTS_OUTPUT=OFF -DUthash_INCLUDE_DIR="$work/host-headers" \
    -DSIMDe_INCLUDE_DIR="$work/host-headers" -DZLIB_USE_STATIC_LIBS=ON -DAMF_INCLUDE_DIR="$work/amf" &&
  "$cmake" --build "$work/build" -j"$(nproc)" &&
  "$cmake" --install "$work/build" --strip &&
  # Headers and import libraries, which the engine's build needs.
  "$cmake" --install "$work/build" --component Development &&
  check_imports
}
build >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  echo "libobs $OBS_VERSION for Windows: build failed; the whole log is $log" >&2
  exit 1
}
touch "$target/.complete"
echo "libobs $OBS_VERSION for Windows: built in $(($(date +%s) - started)) s"
