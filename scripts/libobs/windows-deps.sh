#!/usr/bin/env bash
# Cross-builds the libraries that libobs and its modules need on 64-bit Windows, from Debian's
# own source tarballs, into a cache outside the work tree keyed by the tarballs and this script:
# $KELVORA_CACHE_DIR (default ~/.cache/kelvora)/win64-deps-<key>, with bin/ (the DLLs), lib/
# (import and static libraries, pkgconfig/, cmake/) and include/.
#   FFmpeg 7.1 (Debian 13's; libobs wants 6+ on Windows): minimal shared DLLs
#   x264, jansson 2.14, mbedtls 2.28 (Debian 12's): static libraries
#   VPL, Intel's dispatcher for Quick Sync (Debian 12's oneVPL 2023.1.1: API 2.8, as on Linux): a
#     static library, linked into obs-qsv11 and obs-qsv-test as upstream's Windows builds do; the
#     runtime it dispatches to comes with Intel's driver
#   nv-codec-headers 12.1 (Debian 13's): NVIDIA's encoder API, headers only, for obs-nvenc
# zlib is Debian's libz-mingw-w64-dev and is not built here. VPL and NVIDIA's headers are the
# same tarballs as linux-deps.sh's.
#
#   windows-deps.sh                 builds when needed; one line when the cache is there
#   windows-deps.sh --print-prefix  prints the prefix, builds nothing
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

DEPS_NAME=win64-deps
DEPS_SELF="$here/$(basename "${BASH_SOURCE[0]}")"
DEPS_TITLE="FFmpeg, x264, jansson, mbedtls, VPL and NVIDIA's encoder headers (about 5 minutes on 2 cores)"

# Source package, suite, orig tarball, its SHA-256 (also checked against the signed index).
SOURCES="
ffmpeg           trixie   ffmpeg_7.1.5.orig.tar.xz               de668509caf9e35e3cd162473441fdb29538c6d96ed080292b3cf9e6fc5d558f
x264             bookworm x264_0.164.3095+gitbaee400.orig.tar.gz 8b237e94b08c196a1da22f2f25875f10be4cff3648df4eeff21e00da8f683fc2
jansson          bookworm jansson_2.14.orig.tar.gz               c739578bf6b764aa0752db9a2fdadcfe921c78f1228c7ec0bb47fa804c55d17b
mbedtls          bookworm mbedtls_2.28.3.orig.tar.gz             3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d
onevpl           bookworm onevpl_2023.1.1.orig.tar.xz            c1cef32f8896e03fe16e502cd79ced9f1fffd1b6421c64a02ec5987fcf05b10b
nv-codec-headers trixie   nv-codec-headers_12.1.14.0.orig.tar.xz 0ca1a0c85b149646fa6ce4d600584507fdccf5a23d58e668d8701e89cee0c3fb
"
DEPS="ffmpeg x264 jansson mbedtls onevpl nv-codec-headers"
HOST=x86_64-w64-mingw32
TOOLCHAIN="$here/../../cmake/mingw-w64-x86_64.cmake"

# Only what libobs and obs-ffmpeg use: obs-ffmpeg links all seven libraries, so avdevice and
# avfilter are built, nearly empty. Windows threads, so no DLL needs winpthreads for locking;
# clock_gettime and nanosleep still come from winpthreads with the POSIX-thread compiler, so it
# is linked in statically (-static) and the DLLs import from Windows and each other only.
FFMPEG_CONFIGURE=(
  --target-os=mingw32 --arch=x86_64 --cross-prefix="$HOST-" --cc="$HOST-gcc-posix"
  --cxx="$HOST-g++-posix" --extra-ldflags=-static
  --enable-shared --disable-static --disable-debug --disable-programs --disable-doc
  --disable-autodetect --disable-network --disable-everything --enable-w32threads
  --enable-encoder=aac "--enable-decoder=aac,h264,pcm_s16le" "--enable-parser=aac,h264"
  "--enable-muxer=mp4,mov,matroska" --enable-demuxer=mov --enable-protocol=file
  "--enable-bsf=aac_adtstoasc,h264_mp4toannexb"
)

# The Windows DLLs the results may import, besides each other.
SYSTEM_DLLS="kernel32 msvcrt bcrypt user32 ole32 advapi32 ws2_32 shell32 gdi32"

# The builds below run under one make jobserver: their own make calls take job slots from it.

build_ffmpeg() {
  unpack ffmpeg "$DEPS_WORK/ffmpeg-src"
  mkdir -p "$DEPS_WORK/ffmpeg-build"
  cd "$DEPS_WORK/ffmpeg-build"
  echo "+ configure ${FFMPEG_CONFIGURE[*]} --prefix=$DEPS_PREFIX"
  "$DEPS_WORK/ffmpeg-src/configure" "${FFMPEG_CONFIGURE[@]}" --prefix="$DEPS_PREFIX"
  make
  # Libraries and headers, not the examples; its MSVC import libraries go with the others.
  make install-libs install-headers
  mv "$DEPS_PREFIX"/bin/*.lib "$DEPS_PREFIX/lib/"
}

build_x264() {
  unpack x264 "$DEPS_WORK/x264-src"
  cd "$DEPS_WORK/x264-src"
  # obs-x264 refuses high-precision formats, so 8-bit only; the assembly is what makes
  # software encoding fast enough under Wine.
  CC=$HOST-gcc-posix ./configure --host=$HOST --cross-prefix=$HOST- --prefix="$DEPS_PREFIX" \
    --enable-static --disable-cli --disable-opencl --bit-depth=8
  make
  make install
}

cmake_build() {
  local name=$1
  shift
  unpack "$name" "$DEPS_WORK/$name-src"
  # CMake's own test builds would otherwise try to join the jobserver.
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
    cmake -S "$DEPS_WORK/$name-src" -B "$DEPS_WORK/$name-build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$DEPS_PREFIX" "$@"
  make -C "$DEPS_WORK/$name-build"
  make -C "$DEPS_WORK/$name-build" install
}

build_jansson() {
  # On Windows jansson puts its CMake files in cmake/; lib/cmake/jansson like everywhere else.
  # A STRING, as a PATH it would be made absolute against the current directory.
  # The POSIX-thread compiler finds sched_yield in winpthreads; without it jansson seeds its
  # hash tables the Windows way (Interlocked*) and needs nothing but Windows.
  cmake_build jansson -DJANSSON_BUILD_SHARED_LIBS=OFF -DJANSSON_BUILD_DOCS=OFF \
    -DJANSSON_EXAMPLES=OFF -DJANSSON_WITHOUT_TESTS=ON -DHAVE_SCHED_YIELD=0 \
    -DJANSSON_INSTALL_CMAKE_DIR:STRING=lib/cmake/jansson
}

build_mbedtls() {
  # Its warnings are errors by default, and a newer compiler finds new ones.
  cmake_build mbedtls -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF \
    -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DMBEDTLS_FATAL_WARNINGS=OFF
}

build_onevpl() {
  # Static, so no libvpl.dll to ship beside the modules; no tools or examples.
  cmake_build onevpl -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_TOOLS=OFF \
    -DBUILD_PREVIEW=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTS=OFF -DINSTALL_EXAMPLE_CODE=OFF
}

build_nv-codec-headers() {
  unpack nv-codec-headers "$DEPS_WORK/nv-codec-headers-src"
  make -C "$DEPS_WORK/nv-codec-headers-src" PREFIX="$DEPS_PREFIX" install
}

# Every DLL must run on a bare Windows with only the others beside it.
check_imports() {
  local dll import lower status=0
  for dll in "$1"/bin/*.dll; do
    for import in $($HOST-objdump -p "$dll" | awk '/DLL Name:/ { print $3 }'); do
      lower=$(tr '[:upper:]' '[:lower:]' <<<"${import%.*}")
      case " $SYSTEM_DLLS " in *" $lower "*) continue ;; esac
      [ -f "$1/bin/$import" ] && continue
      echo "$(basename "$dll") imports $import, which is neither Windows' nor built here"
      status=1
    done
  done
  return $status
}

# Nor may the static libraries pull winpthreads into whatever links them.
check_static_libs() {
  local lib wanted status=0
  for lib in "$1"/lib/lib*.a; do
    case $lib in *.dll.a) continue ;; esac
    wanted=$(comm -12 \
      <($HOST-nm -g --defined-only "/usr/$HOST/lib/libwinpthread.dll.a" | awk 'NF == 3 { print $3 }' | sort -u) \
      <($HOST-nm -u "$lib" | awk '{ print $NF }' | sort -u) | tr '\n' ' ')
    [ -z "$wanted" ] && continue
    echo "$(basename "$lib") needs winpthreads for $wanted"
    status=1
  done
  return $status
}

deps_check() {
  check_imports "$1" && check_static_libs "$1"
}

# Nothing of the host's compiler environment belongs in a Windows build.
unset LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS \
  PKG_CONFIG_PATH PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

# shellcheck source-path=SCRIPTDIR source=deps_driver.sh
source "$here/deps_driver.sh"
deps_main "$@"
