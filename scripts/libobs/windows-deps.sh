#!/usr/bin/env bash
# Cross-builds the libraries that libobs and its modules need on 64-bit Windows, from Debian's
# own source tarballs, into a cache outside the work tree keyed by the tarballs and this script:
# $KELVORA_CACHE_DIR (default ~/.cache/kelvora)/win64-deps-<key>, with bin/ (the DLLs), lib/
# (import and static libraries, pkgconfig/, cmake/) and include/.
#   FFmpeg 7.1 (Debian 13's; libobs wants 6+ on Windows): minimal shared DLLs
#   x264, jansson 2.14, mbedtls 2.28 (Debian 12's): static libraries
# zlib is Debian's libz-mingw-w64-dev and is not built here.
#
#   windows-deps.sh                 builds when needed; one line when the cache is there
#   windows-deps.sh --print-prefix  prints the prefix, builds nothing
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
self="$here/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source-path=SCRIPTDIR source=debian_source.sh
source "$here/debian_source.sh"

# Source package, suite, orig tarball, its SHA-256 (also checked against the signed index).
SOURCES="
ffmpeg  trixie   ffmpeg_7.1.5.orig.tar.xz                 de668509caf9e35e3cd162473441fdb29538c6d96ed080292b3cf9e6fc5d558f
x264    bookworm x264_0.164.3095+gitbaee400.orig.tar.gz   8b237e94b08c196a1da22f2f25875f10be4cff3648df4eeff21e00da8f683fc2
jansson bookworm jansson_2.14.orig.tar.gz                 c739578bf6b764aa0752db9a2fdadcfe921c78f1228c7ec0bb47fa804c55d17b
mbedtls bookworm mbedtls_2.28.3.orig.tar.gz               3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d
"
DEPS="ffmpeg x264 jansson mbedtls"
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

orig_of() { awk -v p="$1" '$1 == p { print $3 }' <<<"$SOURCES"; }

prefix() {
  local key
  key=$({ awk 'NF { print $4 }' <<<"$SOURCES"; cat "$self"; } | sha256sum | cut -c1-16)
  echo "$KELVORA_CACHE_DIR/win64-deps-$key"
}

# Nothing of the host's compiler environment belongs in a Windows build.
unset LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS \
  PKG_CONFIG_PATH PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

unpack() {
  mkdir -p "$2"
  tar -xf "$KELVORA_CACHE_DIR/src/$(orig_of "$1")" -C "$2" --strip-components=1
}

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

# One dependency's build (called by the jobserver's make): its log and, on success, its time.
if [ "${1:-}" = --step ]; then
  step_started=$(date +%s)
  exec >"$DEPS_WORK/$2.log" 2>&1
  cd "$DEPS_WORK"
  "build_$2"
  echo $(($(date +%s) - step_started)) >"$DEPS_WORK/$2.seconds"
  exit 0
fi

if [ "${1:-}" = --print-prefix ]; then
  prefix
  exit 0
fi

target=$(prefix)
if [ -f "$target/.complete" ]; then
  echo "win64 deps: up to date in $target"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$KELVORA_CACHE_DIR/win64-deps-build.log"
mkdir -p "$KELVORA_CACHE_DIR"
: >"$log"
echo "win64 deps: building FFmpeg, x264, jansson and mbedtls into $target (about 5 minutes on 2 cores; log: $log)"
started=$(date +%s)

fail() {
  tail -n 40 "$log" >&2
  echo "win64 deps: $1; the whole log is $log" >&2
  exit 1
}

while read -r package suite orig sha256; do
  [ -n "$package" ] || continue
  fetch_debian_orig "$package" "$suite" "$orig" "$sha256" >>"$log" 2>&1 || fail "cannot fetch $orig"
done <<<"$SOURCES"

rm -rf "$target"
mkdir -p "$target"
export DEPS_PREFIX="$target" DEPS_WORK="$work" KELVORA_CACHE_DIR
# FFmpeg, the longest, starts first; the others share the second job slot while its configure
# runs and all of them share both afterwards.
{
  echo "all: $DEPS"
  echo ".PHONY: all $DEPS"
  echo "$DEPS:"
  printf '\t+@bash "%s" --step $@\n' "$self"
} >"$work/Makefile"
built=true
make -j"$(nproc)" -f "$work/Makefile" >>"$log" 2>&1 || built=false

# The log: the dependencies that built, then the one that failed, so that its end is the log's.
failed=""
for dep in $DEPS; do
  if [ -f "$work/$dep.seconds" ]; then
    { echo "==== $dep"; cat "$work/$dep.log"; } >>"$log"
  elif [ -f "$work/$dep.log" ]; then
    failed="$failed $dep"
  fi
done
for dep in $failed; do
  { echo "==== $dep (failed)"; cat "$work/$dep.log"; } >>"$log"
done
$built || fail "the build of${failed:- the dependencies} failed"

# pkg-config files that still work when the prefix moves.
for pc in "$target"/lib/pkgconfig/*.pc; do
  # shellcheck disable=SC2016 # ${pcfiledir} is pkg-config's
  sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e "s|$target|\${prefix}|g" "$pc"
done

# Every DLL must run on a bare Windows with only the others beside it.
check_imports() {
  local dll import lower status=0
  for dll in "$target"/bin/*.dll; do
    for import in $($HOST-objdump -p "$dll" | awk '/DLL Name:/ { print $3 }'); do
      lower=$(tr '[:upper:]' '[:lower:]' <<<"${import%.*}")
      case " $SYSTEM_DLLS " in *" $lower "*) continue ;; esac
      [ -f "$target/bin/$import" ] && continue
      echo "$(basename "$dll") imports $import, which is neither Windows' nor built here"
      status=1
    done
  done
  return $status
}
check_imports >>"$log" 2>&1 || fail "the DLLs need more than Windows and each other"

# Nor may the static libraries pull winpthreads into whatever links them.
check_static_libs() {
  local lib wanted status=0
  for lib in "$target"/lib/lib*.a; do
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
check_static_libs >>"$log" 2>&1 || fail "a static library needs winpthreads"

times=""
for dep in $DEPS; do times="$times, $dep $(cat "$work/$dep.seconds") s"; done
echo "built in $(($(date +%s) - started)) s (side by side${times})" >>"$log"
touch "$target/.complete"
echo "win64 deps: built in $(($(date +%s) - started)) s (side by side${times})"
