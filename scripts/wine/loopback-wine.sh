#!/usr/bin/env bash
# A Wine for the tests whose PulseAudio driver captures what the speakers play: Debian 12's own
# Wine 8.0 with winepulse.drv rebuilt from Debian's source with patches/winepulse-loopback.patch
# (a WASAPI loopback client of a render device records that sink's monitor) and
# patches/winepulse-lost-stream.patch (a capture stream whose source went away says so, as on
# Windows). Test machines only, never shipped; run programs under it with scripts/wine/test-wine.
#
# Only winepulse.drv is built (about 50 s on 2 cores): Debian's generator steps that the build
# needs, configure without what the driver does not use, then its two files. The generators whose
# output the driver never touches (the Unicode tables take minutes) are skipped; what they would
# write becomes a stub that fails if anything compiles it. The result is laid out as the system's
# Wine, hard-linked, with the two files swapped in:
#   $KELVORA_CACHE_DIR/wine-loopback-<key>/lib/wine/wine64, wineserver   the system's loader, server
#   .../lib/x86_64-linux-gnu/wine/                 the system's libraries, winepulse's two replaced
#   .../share/wine/                                the system's data (ntdll cannot start without it)
# The loader finds its libraries and data relative to itself, so nothing of the system's Wine
# changes. The key covers the source, the patches, this script and the installed Wine's version.
#
#   loopback-wine.sh              builds when needed; quiet when cached
#   loopback-wine.sh --print-dir  prints the folder, does nothing else
#   loopback-wine.sh --build-in D  (itself) the build, in D
set -euo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
here=$(dirname "$script")
# fetch_debian_source and KELVORA_CACHE_DIR.
# shellcheck source-path=SCRIPTDIR source=../libobs/debian_source.sh
source "$here/../libobs/debian_source.sh"

VERSION=8.0~repack-4
SUITE=bookworm
# Source package files and their SHA-256 (also checked against the signed index).
FILES=(
  "wine_$VERSION.dsc"                 52b09c35e1fd982e7b9c3626e7a5653deb32a261499661e2fc3990abf1ed076b
  "wine_${VERSION%-*}.orig.tar.xz"    537c6889647a528ee9092b109e65b0fde288ba55d535044907cf168ca6f6e745
  "wine_$VERSION.debian.tar.xz"       caee4ff2551315abcee7e9db74c6bc4ad6c34b37e1a36fb667718f169a60c81a
)
PATCHES=("$here/patches/winepulse-loopback.patch" "$here/patches/winepulse-lost-stream.patch")
SYSTEM_BIN=/usr/lib/wine
SYSTEM_LIB=/usr/lib/x86_64-linux-gnu/wine
SYSTEM_DATA=/usr/share/wine
# The driver's two files: where they lie in the library folder, and in the build.
declare -A DRIVER_FILES=(
  [x86_64-unix/winepulse.so]=dlls/winepulse.drv/winepulse.so
  [x86_64-windows/winepulse.drv]=dlls/winepulse.drv/x86_64-windows/winepulse.drv
)

# The build in <work>/src and <work>/build; the result in <work>/build/dlls/winepulse.drv.
build_driver() {
  local work=$1
  set -x
  # The files are verified already; dpkg-source checks the tarballs against the .dsc and applies
  # Debian's patches.
  dpkg-source --no-check -x "$KELVORA_CACHE_DIR/src/wine_$VERSION.dsc" "$work/src"
  cd "$work/src"
  local p
  for p in "${PATCHES[@]}"; do patch -p1 --no-backup-if-mismatch <"$p"; done

  # Debian's generator steps (debian/rules, override_dh_auto_configure) that the build needs: the
  # server protocol, configure, the icon sources that the makefiles name.
  ./debian/scripts/generate server/trace.generated make_requests
  ./debian/scripts/generate server/request.generated make_requests
  ./tools/make_requests
  ln -sf /usr/share/autoconf/build-aux/config.sub tools
  ln -sf /usr/share/autoconf/build-aux/config.guess tools
  grep -E '^\s+ln -sf \.\./\.\./' debian/rules | sed 's/^\s*//' | sh -e
  autoconf
  autoheader
  # What the skipped generators (make_unicode, make_opengl, make_vulkan) would write: the
  # makefiles name it, winepulse.drv uses none of it.
  local file
  stub() {
    [ -e "$1" ] && return
    echo '#error "not generated: this build makes winepulse.drv only"' >"$1"
  }
  for file in $(sed -n '/^# main routine/,$p' tools/make_unicode | grep -oE '"(dlls|nls)/[^"]*"' | tr -d '"'); do
    case $file in
      *.nls) ;;
      */scripts) stub "$file.c"; stub "$file.h" ;;
      *) stub "$file" ;;
    esac
  done
  for file in include/wine/wgl.h include/wine/wgl_driver.h dlls/opengl32/thunks.c \
              dlls/opengl32/unix_thunks.c include/wine/vulkan.h include/wine/vulkan_driver.h \
              dlls/winevulkan/loader_thunks.c dlls/winevulkan/loader_thunks.h \
              dlls/winevulkan/vulkan_thunks.c dlls/winevulkan/vulkan_thunks.h \
              dlls/winevulkan/winevulkan.spec; do
    stub "$file"
  done
  for file in $(awk '/^SOURCES[ \t]*=/ { on = 1 }
                     on { for (i = 1; i <= NF; i++) if ($i ~ /\.nls$/) print $i; if ($0 !~ /\\$/) on = 0 }' \
                  nls/Makefile.in); do
    [ -e "nls/$file" ] || : >"nls/$file"
  done

  mkdir -p "$work/build"
  cd "$work/build"
  "$work/src/configure" --enable-win64 --with-mingw --without-x --disable-tests --disable-win16 \
    --without-alsa --without-capi --without-coreaudio --without-cups --without-dbus \
    --without-fontconfig --without-freetype --without-gettext --without-gphoto --without-gnutls \
    --without-gssapi --without-gstreamer --without-inotify --without-krb5 --without-netapi \
    --without-opencl --without-opengl --without-osmesa --without-oss --without-pcap --without-sane \
    --without-sdl --without-udev --without-unwind --without-usb --without-v4l2 --without-vulkan \
    CFLAGS=-O2
  # The driver's Unix half links against the system's own ntdll.so, the one that loads it, rather
  # than a rebuilt one (-o: never remade).
  cp "$SYSTEM_LIB/x86_64-unix/ntdll.so" dlls/ntdll/ntdll.so
  local jobs
  jobs=$(nproc)
  [ "$jobs" -le 8 ] || jobs=8
  make -j"$jobs" -o dlls/ntdll/ntdll.so dlls/winepulse.drv/all
}
if [ "${1:-}" = --build-in ]; then
  build_driver "$2"
  exit 0
fi

installed=$(dpkg-query -W -f='${Version}' libwine 2>/dev/null || true)
key=$( { echo "${FILES[*]} $installed"; cat "${PATCHES[@]}" "$script"; } | sha256sum | cut -c1-16)
target="$KELVORA_CACHE_DIR/wine-loopback-$key"

if [ "${1:-}" = --print-dir ]; then
  echo "$target"
  exit 0
fi
if [ -f "$target/.complete" ]; then
  exit 0
fi
# The driver must match the Wine that loads it.
if [ "$installed" != "$VERSION" ]; then
  echo "Wine with loopback: the installed Wine is '${installed:-none}', the patch is for $VERSION" >&2
  exit 1
fi

mkdir -p "$KELVORA_CACHE_DIR"
# One build at a time; a second caller waits and then finds the result.
exec 9>"$KELVORA_CACHE_DIR/.wine-loopback.lock"
flock 9
if [ -f "$target/.complete" ]; then
  exit 0
fi

log="$KELVORA_CACHE_DIR/wine-loopback-build.log"
: >"$log"
work=$(mktemp -d "$KELVORA_CACHE_DIR/.wine-loopback.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$(date +%s)
echo "Wine with loopback: building winepulse.drv into $target (about 50 s on 2 cores; log: $log)"
fail() {
  tail -n 30 "$log" >&2
  echo "Wine with loopback: $1; the whole log is $log" >&2
  exit 1
}

fetch_debian_source wine "$SUITE" "${FILES[@]}" >>"$log" 2>&1 || fail "cannot fetch Debian's Wine source"

# In a process of its own, so that its first failing step ends it.
bash "$script" --build-in "$work" >>"$log" 2>&1 || fail "the build of winepulse.drv failed"

# The system's Wine, hard-linked where the file system allows (symbolic links otherwise; the
# loader and ntdll.so are then copied, since Wine finds its folders from their real paths).
out="$work/out"
mkdir -p "$out/lib/wine" "$out/lib/x86_64-linux-gnu" "$out/share"
if cp -al "$SYSTEM_LIB" "$out/lib/x86_64-linux-gnu/wine" 2>/dev/null &&
   cp -al "$SYSTEM_DATA" "$out/share/wine" 2>/dev/null &&
   cp -al "$SYSTEM_BIN/wine64" "$SYSTEM_BIN/wineserver" "$SYSTEM_BIN/wineserver64" "$out/lib/wine/" 2>/dev/null; then
  :
else
  rm -rf "${out:?}"/lib/wine/* "$out/lib/x86_64-linux-gnu/wine" "$out/share/wine"
  cp -as "$SYSTEM_LIB" "$out/lib/x86_64-linux-gnu/wine"
  cp -as "$SYSTEM_DATA" "$out/share/wine"
  cp -as "$SYSTEM_BIN/wineserver" "$SYSTEM_BIN/wineserver64" "$out/lib/wine/"
  cp "$SYSTEM_BIN/wine64" "$out/lib/wine/"
  cp --remove-destination "$SYSTEM_LIB/x86_64-unix/ntdll.so" "$out/lib/x86_64-linux-gnu/wine/x86_64-unix/"
fi
# Removed before copying: writing through a hard link would change the system's file.
for file in "${!DRIVER_FILES[@]}"; do
  rm -f "$out/lib/x86_64-linux-gnu/wine/$file"
  cp "$work/build/${DRIVER_FILES[$file]}" "$out/lib/x86_64-linux-gnu/wine/$file"
done
# The system's driver is still Debian's.
for file in "${!DRIVER_FILES[@]}"; do
  sum=$(awk -v f="${SYSTEM_LIB#/}/$file" '$2 == f { print $1 }' /var/lib/dpkg/info/libwine:amd64.md5sums)
  [ -n "$sum" ] && echo "$sum  $SYSTEM_LIB/$file" | md5sum -c --status ||
    fail "the system's $SYSTEM_LIB/$file is not Debian's any more"
done

touch "$out/.complete"
rm -rf "$target"
mv -T "$out" "$target"
echo "built in $(($(date +%s) - started)) s" >>"$log"
echo "Wine with loopback: built in $(($(date +%s) - started)) s into $target"
