#!/usr/bin/env bash
# The ScreenCast portal's wlroots back-end for the headless Wayland desktop of the tests:
# Debian 12's xdg-desktop-portal-wlr 0.7.0, rebuilt from Debian's own source tarball (fetched
# through a private apt configuration, checked against the signed index and the hash pinned
# here) with patches/*.patch, into $KELVORA_CACHE_DIR/portal-wlr-0.7.0-<key>, keyed by the
# tarball, the patches and this script. Debian's build refuses a compositor that renders in
# software (no DMA-BUF), which is every compositor on a machine without a GPU.
#
#   portal-wlr.sh                 builds when needed, then prints the program's path
#   portal-wlr.sh --print-prefix  prints the prefix, builds nothing
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=../libobs/debian_source.sh
source "$here/../libobs/debian_source.sh"

VERSION=0.7.0
SUITE=bookworm
ORIG=xdg-desktop-portal-wlr_$VERSION.orig.tar.xz
SHA256=511e0509653d67af17c9ec45cc6ce1e43e795a444d0e51f959ff899d636f2c4e

key=$( { echo "$SHA256"; cat "$here/portal-wlr.sh" "$here"/patches/*.patch; } | sha256sum | cut -c1-16)
target="$KELVORA_CACHE_DIR/portal-wlr-$VERSION-$key"
program="$target/libexec/xdg-desktop-portal-wlr"
if [ "${1:-}" = --print-prefix ]; then
  echo "$target"
  exit 0
fi
if [ -f "$target/.complete" ]; then
  echo "$program"
  exit 0
fi

mkdir -p "$KELVORA_CACHE_DIR"
# Tests that start at once may all find it missing: one builds, the others wait for it.
exec 9>"$KELVORA_CACHE_DIR/portal-wlr.lock"
flock 9
if [ -f "$target/.complete" ]; then
  echo "$program"
  exit 0
fi
log="$KELVORA_CACHE_DIR/portal-wlr-build.log"
echo "xdg-desktop-portal-wlr $VERSION: building into $target (a few seconds; log: $log)" >&2
fetch_debian_orig xdg-desktop-portal-wlr "$SUITE" "$ORIG" "$SHA256" >&2
work=$(mktemp -d "$KELVORA_CACHE_DIR/.portal-wlr.XXXXXX")
trap 'rm -rf "$work"' EXIT
build() {
  mkdir -p "$work/src" &&
  tar -xf "$KELVORA_CACHE_DIR/src/$ORIG" -C "$work/src" --strip-components=1 || return 1
  local p
  for p in "$here"/patches/*.patch; do
    patch -s -p1 -d "$work/src" -i "$p" || { echo "$(basename "$p") does not apply"; return 1; }
  done
  # No systemd unit and no manual page: the tests start the program themselves.
  meson setup "$work/build" "$work/src" --prefix="$work/tree" --buildtype=release \
    -Dsystemd=disabled -Dman-pages=disabled &&
  ninja -C "$work/build" &&
  ninja -C "$work/build" install || return 1
  rm -rf "$target" && mv "$work/tree" "$target"
}
build >"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  echo "xdg-desktop-portal-wlr $VERSION: build failed; the whole log is $log" >&2
  exit 1
}
touch "$target/.complete"
echo "$program"
