# Fetching Debian's own source tarballs (the ".orig" tarball of a source package) and binary
# packages through apt, checked against the signed index and a hash pinned by the caller. Sourced by the build
# scripts; source.sh sources it.
# shellcheck shell=bash

# Without HOME (a bare environment), the user's home folder from the password database.
KELVORA_CACHE_DIR="${KELVORA_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache}/kelvora}"

# The machine's own Debian mirror, from its apt sources; Debian's main mirror otherwise.
debian_mirror() {
  local uri
  uri=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
          /etc/apt/sources.list.d/*.list 2>/dev/null |
        grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n1 | tr -d ' ')
  echo "${uri:-http://deb.debian.org/debian}"
}

# _debian_apt <dir> <deb|deb-src> <suite>: a private apt configuration in <dir> for Debian's
# <suite>, so the system's sources, lists and state stay untouched; reads the suite's signed
# index and leaves the options that use it in the array `apt`.
_debian_apt() {
  local dir=$1 kind=$2 suite=$3
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/get"
  echo "$kind [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror) $suite main" \
    >"$dir/sources.list"
  apt=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o "Dir::Etc::sourceparts=/nonexistent"
       -o "Dir::State::Lists=$dir/lists" -o "Dir::State::status=/dev/null"
       -o "Dir::Cache=$dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)"
       -o "APT::Architecture=amd64" -o "APT::Architectures=amd64")
  if ! apt-get "${apt[@]}" -qq update >"$dir/update.log" 2>&1; then
    cat "$dir/update.log" >&2
    return 1
  fi
}

# _debian_keep <downloaded> <sha256> <dest> <what>: moves a download with the pinned hash to
# <dest>, renamed into place in one step, so a build running beside this one never reads half a
# file.
_debian_keep() {
  local file=$1 sha256=$2 dest=$3 what=$4
  if ! echo "$sha256  $file" | sha256sum -c --status 2>/dev/null; then
    echo "$what: $(basename "$dest") did not download, or its hash is wrong" >&2
    return 1
  fi
  mv "$file" "$dest.$$" && mv "$dest.$$" "$dest"
}

# fetch_debian_orig <source-package> <suite> <orig-file-name> <sha256>
# Puts the verified tarball at $KELVORA_CACHE_DIR/src/<orig-file-name> (kept for later builds).
fetch_debian_orig() {
  fetch_debian_source "$@"
}

# fetch_debian_source <source-package> <suite> <file> <sha256> [<file> <sha256>...]
# Puts each named file of the source package (its tarballs, its .dsc) at
# $KELVORA_CACHE_DIR/src/<file>, each verified (kept for later builds).
fetch_debian_source() {
  local package=$1 suite=$2
  shift 2
  local -a wanted=("$@")
  local i missing=false
  for ((i = 0; i < ${#wanted[@]}; i += 2)); do
    if ! { [ -f "$KELVORA_CACHE_DIR/src/${wanted[i]}" ] &&
           echo "${wanted[i + 1]}  $KELVORA_CACHE_DIR/src/${wanted[i]}" | sha256sum -c --status 2>/dev/null; }; then
      missing=true
    fi
  done
  $missing || return 0
  mkdir -p "$KELVORA_CACHE_DIR/src"
  local apt_dir status=0 apt=() listing
  apt_dir=$(mktemp -d)
  if ! _debian_apt "$apt_dir" deb-src "$suite"; then
    echo "$package source: cannot read Debian's $suite source index" >&2
    status=1
  else
    listing=$(apt-cache "${apt[@]}" showsrc "$package")
    # The index is signed; each file must be one it lists, with the hash pinned here.
    for ((i = 0; i < ${#wanted[@]}; i += 2)); do
      if ! awk -v sha="${wanted[i + 1]}" -v file="${wanted[i]}" \
             '$1 == sha && $3 == file { found = 1 } END { exit !found }' <<<"$listing"; then
        echo "$package source: Debian's $suite index no longer lists ${wanted[i]} with the pinned hash" >&2
        status=1
      fi
    done
    if [ "$status" = 0 ]; then
      # The .dsc and the Debian changes may be gone from the mirror; only the named files count.
      (cd "$apt_dir/get" && apt-get "${apt[@]}" -qq source --download-only "$package" >/dev/null 2>&1) || true
      for ((i = 0; i < ${#wanted[@]}; i += 2)); do
        _debian_keep "$apt_dir/get/${wanted[i]}" "${wanted[i + 1]}" "$KELVORA_CACHE_DIR/src/${wanted[i]}" \
          "$package source" || status=1
      done
    fi
  fi
  rm -rf "$apt_dir"
  return "$status"
}

# fetch_debian_deb <package> <suite> <version> <sha256> [architecture]
# Puts the verified package (amd64 unless an architecture such as "all" is named) at
# $KELVORA_CACHE_DIR/src/<package>_<version>_<architecture>.deb (kept for later runs).
fetch_debian_deb() {
  local package=$1 suite=$2 version=$3 sha256=$4 arch=${5:-amd64}
  local dest="$KELVORA_CACHE_DIR/src/${package}_${version}_${arch}.deb"
  if [ -f "$dest" ] && echo "$sha256  $dest" | sha256sum -c --status; then
    return 0
  fi
  mkdir -p "$KELVORA_CACHE_DIR/src"
  local apt_dir listed status=0 apt=()
  apt_dir=$(mktemp -d)
  if ! _debian_apt "$apt_dir" deb "$suite"; then
    echo "$package: cannot read Debian's $suite package index" >&2
    status=1
  else
    # The index is signed; the package must be the one it lists, and the one pinned here.
    listed=$(apt-cache "${apt[@]}" show "$package=$version" 2>/dev/null | sed -n 's/^SHA256: //p')
    if [ "$listed" != "$sha256" ]; then
      echo "$package: Debian's $suite index lists $version with hash '${listed:-(none)}', not the" \
           "pinned $sha256" >&2
      status=1
    else
      (cd "$apt_dir/get" && apt-get "${apt[@]}" -qq download "$package=$version" >/dev/null 2>&1) || true
      _debian_keep "$apt_dir/get/$(basename "$dest")" "$sha256" "$dest" "$package" || status=1
    fi
  fi
  rm -rf "$apt_dir"
  return "$status"
}
