# Fetching Debian's own source tarballs (the ".orig" tarball of a source package) through apt,
# checked against the signed source index and a hash pinned by the caller. Sourced by the build
# scripts; source.sh sources it.
# shellcheck shell=bash

KELVORA_CACHE_DIR="${KELVORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvora}"

# The machine's own Debian mirror, from its apt sources; Debian's main mirror otherwise.
debian_mirror() {
  local uri
  uri=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
          /etc/apt/sources.list.d/*.list 2>/dev/null |
        grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n1 | tr -d ' ')
  echo "${uri:-http://deb.debian.org/debian}"
}

# fetch_debian_orig <source-package> <suite> <orig-file-name> <sha256>
# Puts the verified tarball at $KELVORA_CACHE_DIR/src/<orig-file-name> (kept for later builds).
fetch_debian_orig() {
  local package=$1 suite=$2 orig=$3 sha256=$4
  local dest="$KELVORA_CACHE_DIR/src/$orig"
  if [ -f "$dest" ] && echo "$sha256  $dest" | sha256sum -c --status; then
    return 0
  fi
  mkdir -p "$KELVORA_CACHE_DIR/src"
  local apt_dir
  apt_dir=$(mktemp -d)
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/get"
  # A private apt configuration: the system's sources, lists and state stay untouched.
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror) $suite main" \
    >"$apt_dir/sources.list"
  local apt=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=/nonexistent"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=/dev/null"
             -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
  if ! apt-get "${apt[@]}" -qq update >"$apt_dir/update.log" 2>&1; then
    cat "$apt_dir/update.log" >&2
    echo "$package source: cannot read Debian's $suite source index" >&2
    rm -rf "$apt_dir"
    return 1
  fi
  # The index is signed; the tarball must be the one it lists, and the one pinned here. (grep
  # reads to the end: with -q a long listing dies of SIGPIPE, which pipefail takes as a miss.)
  if ! apt-cache "${apt[@]}" showsrc "$package" | grep " $sha256 [0-9]* $orig\$" >/dev/null; then
    echo "$package source: Debian's $suite index no longer lists $orig with the pinned hash" >&2
    rm -rf "$apt_dir"
    return 1
  fi
  # The .dsc and the Debian changes may be gone from the mirror; only the tarball counts.
  (cd "$apt_dir/get" && apt-get "${apt[@]}" -qq source --download-only "$package" >/dev/null 2>&1) || true
  if ! echo "$sha256  $apt_dir/get/$orig" | sha256sum -c --status 2>/dev/null; then
    echo "$package source: $orig did not download, or its hash is wrong" >&2
    rm -rf "$apt_dir"
    return 1
  fi
  # Renamed into place in one step, so a build running beside this one never reads half a file.
  mv "$apt_dir/get/$orig" "$dest.$$" && mv "$dest.$$" "$dest"
  rm -rf "$apt_dir"
}
