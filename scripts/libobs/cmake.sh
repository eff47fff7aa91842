#!/usr/bin/env bash
# A CMake new enough for libobs 32 (3.28 or newer). Debian 12's is 3.25, so Debian's own
# bookworm-backports build of 3.31.6 is fetched through a private apt configuration, checked
# against the signed index and the hashes pinned here, and unpacked (not installed) into
# $KELVORA_CACHE_DIR/cmake-3.31.6-<key>. The system's CMake serves where it is new enough.
#
#   cmake.sh          fetches and unpacks when needed, then prints the cmake program to use
set -euo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source-path=SCRIPTDIR source=debian_source.sh
source "$(dirname "$script")/debian_source.sh"

MINIMUM=3.28
SUITE=bookworm-backports
VERSION=3.31.6-2~bpo12+1
# Package, architecture, SHA-256 (also checked against the signed index).
PACKAGES="
cmake      amd64 eaec59a03a141f21f7c77ea0ab864bc526ac63fdcab7414ebcc85673a6ab7a07
cmake-data all   4e583f898d3022d1bad4d1bc8b67c6d1f5fef6f1f19be34bad613b0f43149bed
"

system=$(cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9.]*\).*/\1/p')
if [ -n "$system" ] && dpkg --compare-versions "$system" ge "$MINIMUM"; then
  command -v cmake
  exit 0
fi

key=$( { echo "$PACKAGES"; cat "$script"; } | sha256sum | cut -c1-16)
target="$KELVORA_CACHE_DIR/cmake-${VERSION%%-*}-$key"
if [ ! -f "$target/.complete" ]; then
  mkdir -p "$KELVORA_CACHE_DIR"
  work=$(mktemp -d "$KELVORA_CACHE_DIR/.cmake.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  while read -r package arch sha256; do
    [ -n "$package" ] || continue
    fetch_debian_deb "$package" "$SUITE" "$VERSION" "$sha256" "$arch" >&2
    dpkg-deb -x "$KELVORA_CACHE_DIR/src/${package}_${VERSION}_${arch}.deb" "$work/tree"
  done <<<"$PACKAGES"
  # CMake finds its modules from where its program is: ../share/cmake-<major.minor>.
  rm -rf "$target"
  mv "$work/tree/usr" "$target"
  touch "$target/.complete"
fi
echo "$target/bin/cmake"
