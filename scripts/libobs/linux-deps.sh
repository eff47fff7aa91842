#!/usr/bin/env bash
# Builds the libraries that libobs 32 and its modules need and Debian 12 has too old or not at
# all, from Debian's own source tarballs, into a cache outside the work tree keyed by the
# tarballs and these scripts: $KELVORA_CACHE_DIR (default ~/.cache/kelvora)/linux-deps-<key>,
# with lib/ (shared libraries, pkgconfig/), include/ and share/.
#   FFmpeg 7.1 (Debian 13's; libobs 32 wants 6.1+, Debian 12 has 5.1): minimal shared libraries
#     with the AAC encoder and VA-API's H.264 encoder
#   VPL, Intel's dispatcher for Quick Sync (Debian 12's oneVPL 2023.1.1: API 2.8; obs-qsv11
#     keeps what needs 2.9 behind version checks): a shared library
#   nv-codec-headers 12.1 (Debian 13's): NVIDIA's encoder API, headers only, for obs-nvenc
#
#   linux-deps.sh                 builds when needed; one line when the cache is there
#   linux-deps.sh --print-prefix  prints the prefix, builds nothing
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

DEPS_NAME=linux-deps
DEPS_SELF="$here/$(basename "${BASH_SOURCE[0]}")"
DEPS_TITLE="FFmpeg, VPL and NVIDIA's encoder headers (about 3 minutes on 2 cores)"
# Source package, suite, orig tarball, its SHA-256 (also checked against the signed index).
SOURCES="
ffmpeg           trixie   ffmpeg_7.1.5.orig.tar.xz                 de668509caf9e35e3cd162473441fdb29538c6d96ed080292b3cf9e6fc5d558f
onevpl           bookworm onevpl_2023.1.1.orig.tar.xz              c1cef32f8896e03fe16e502cd79ced9f1fffd1b6421c64a02ec5987fcf05b10b
nv-codec-headers trixie   nv-codec-headers_12.1.14.0.orig.tar.xz   0ca1a0c85b149646fa6ce4d600584507fdccf5a23d58e668d8701e89cee0c3fb
"
DEPS="ffmpeg onevpl nv-codec-headers"

# Only what libobs and obs-ffmpeg use: obs-ffmpeg links all seven libraries, so avdevice and
# avfilter are built, nearly empty. VA-API is named because nothing is detected on its own. Each
# library finds the others beside itself ($ORIGIN), wherever the tree is moved.
FFMPEG_CONFIGURE=(
  --enable-shared --disable-static --disable-debug --disable-programs --disable-doc
  --disable-autodetect --disable-network --disable-everything --enable-pthreads
  --enable-vaapi --enable-libdrm
  "--enable-encoder=aac,h264_vaapi" "--enable-decoder=aac,h264,pcm_s16le"
  "--enable-parser=aac,h264" "--enable-muxer=mp4,mov,matroska" --enable-demuxer=mov
  --enable-protocol=file "--enable-bsf=aac_adtstoasc,h264_mp4toannexb"
)
# Given to make, whose rules expand it twice before the shell sees \$ORIGIN; configure would
# mangle it.
FFMPEG_RUNPATH='LDSOFLAGS=-Wl,-rpath,\$$$$ORIGIN'

build_ffmpeg() {
  unpack ffmpeg "$DEPS_WORK/ffmpeg-src"
  mkdir -p "$DEPS_WORK/ffmpeg-build"
  cd "$DEPS_WORK/ffmpeg-build"
  echo "+ configure ${FFMPEG_CONFIGURE[*]} --prefix=$DEPS_PREFIX"
  "$DEPS_WORK/ffmpeg-src/configure" "${FFMPEG_CONFIGURE[@]}" --prefix="$DEPS_PREFIX"
  make "$FFMPEG_RUNPATH"
  make "$FFMPEG_RUNPATH" install-libs install-headers
}

build_onevpl() {
  unpack onevpl "$DEPS_WORK/onevpl-src"
  # CMake's own test builds would otherwise try to join the jobserver.
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
    cmake -S "$DEPS_WORK/onevpl-src" -B "$DEPS_WORK/onevpl-build" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS_PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_TOOLS=OFF -DBUILD_PREVIEW=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTS=OFF -DINSTALL_EXAMPLE_CODE=OFF -DCMAKE_INSTALL_RPATH="\$ORIGIN"
  make -C "$DEPS_WORK/onevpl-build"
  make -C "$DEPS_WORK/onevpl-build" install
}

build_nv-codec-headers() {
  unpack nv-codec-headers "$DEPS_WORK/nv-codec-headers-src"
  make -C "$DEPS_WORK/nv-codec-headers-src" PREFIX="$DEPS_PREFIX" install
}

# Every library finds its own kind beside itself.
deps_check() {
  local lib status=0
  for lib in "$1"/lib/lib*.so.*; do
    [ -L "$lib" ] && continue
    if ! objdump -p "$lib" | grep -Eq 'R(UN)?PATH +\$ORIGIN'; then
      echo "$(basename "$lib") has no run path \$ORIGIN"
      status=1
    fi
  done
  return $status
}

# shellcheck source-path=SCRIPTDIR source=deps_driver.sh
source "$here/deps_driver.sh"
deps_main "$@"
