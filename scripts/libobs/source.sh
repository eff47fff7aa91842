# The libobs source that the engine's own libobs builds start from: Debian's obs-studio 30.2.3
# source tarball (Debian 13's), fetched through apt, checked against a pinned hash, unpacked
# without the desktop front-end and patched with patches/*.patch. Sourced by the build scripts.

OBS_VERSION=30.2.3
OBS_ORIG=obs-studio_${OBS_VERSION}+dfsg.orig.tar.xz
OBS_ORIG_SHA256=dbe54d8ff981d7b0fe93b649ed537ba8ca3c03f551566bdfa60dea1700cf7572
# The Debian suite whose source index lists that tarball.
OBS_SUITE=trixie

LIBOBS_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Patches (by number, e.g. "0007 0008") that a comparison build leaves out; benchmarks only.
KELVORA_LIBOBS_LEAVE_OUT="${KELVORA_LIBOBS_LEAVE_OUT:-}"
KELVORA_CACHE_DIR="${KELVORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvora}"

# The key of a build: the tarball, every patch and the build script that uses them.
libobs_build_key() {
  local build_script=$1
  {
    echo "$OBS_ORIG_SHA256 $KELVORA_LIBOBS_LEAVE_OUT"
    cat "$LIBOBS_SCRIPTS/source.sh" "$build_script" "$LIBOBS_SCRIPTS"/patches/*.patch
  } | sha256sum | cut -c1-16
}

# The machine's own Debian mirror, from its apt sources; Debian's main mirror otherwise.
debian_mirror() {
  local uri
  uri=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
          /etc/apt/sources.list.d/*.list 2>/dev/null |
        grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n1 | tr -d ' ')
  echo "${uri:-http://deb.debian.org/debian}"
}

# Puts the verified tarball at $KELVORA_CACHE_DIR/src/$OBS_ORIG (kept for later builds).
fetch_obs_source() {
  local dest="$KELVORA_CACHE_DIR/src/$OBS_ORIG"
  if [ -f "$dest" ] && echo "$OBS_ORIG_SHA256  $dest" | sha256sum -c --status; then
    return 0
  fi
  mkdir -p "$KELVORA_CACHE_DIR/src"
  local apt_dir
  apt_dir=$(mktemp -d)
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/get"
  # A private apt configuration: the system's sources, lists and state stay untouched.
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror) $OBS_SUITE main" \
    >"$apt_dir/sources.list"
  local apt=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=/nonexistent"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=/dev/null"
             -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
  if ! apt-get "${apt[@]}" -qq update >"$apt_dir/update.log" 2>&1; then
    cat "$apt_dir/update.log" >&2
    echo "libobs source: cannot read Debian's $OBS_SUITE source index" >&2
    rm -rf "$apt_dir"
    return 1
  fi
  # The index is signed; the tarball must be the one it lists, and the one pinned here.
  if ! apt-cache "${apt[@]}" showsrc obs-studio | grep -q " $OBS_ORIG_SHA256 [0-9]* $OBS_ORIG\$"; then
    echo "libobs source: Debian's $OBS_SUITE index no longer lists $OBS_ORIG with the pinned hash" >&2
    rm -rf "$apt_dir"
    return 1
  fi
  # The .dsc and the Debian changes may be gone from the mirror; only the tarball counts.
  (cd "$apt_dir/get" && apt-get "${apt[@]}" -qq source --download-only obs-studio >/dev/null 2>&1) || true
  if ! echo "$OBS_ORIG_SHA256  $apt_dir/get/$OBS_ORIG" | sha256sum -c --status 2>/dev/null; then
    echo "libobs source: $OBS_ORIG did not download, or its hash is wrong" >&2
    rm -rf "$apt_dir"
    return 1
  fi
  mv "$apt_dir/get/$OBS_ORIG" "$dest"
  rm -rf "$apt_dir"
}

# Unpacks the tarball into $1 (which must not exist) without the desktop front-end (UI/), which
# is never built, and applies every patch.
unpack_obs_source() {
  local dir=$1 top
  mkdir -p "$dir"
  top=$( (tar -tJf "$KELVORA_CACHE_DIR/src/$OBS_ORIG" 2>/dev/null || true) | head -n1 | cut -d/ -f1)
  tar -xJf "$KELVORA_CACHE_DIR/src/$OBS_ORIG" -C "$dir" --strip-components=1 \
    --exclude="$top/UI" --exclude="$top/UI/*"
  local p
  for p in "$LIBOBS_SCRIPTS"/patches/*.patch; do
    case " $KELVORA_LIBOBS_LEAVE_OUT " in *" $(basename "$p" | cut -c1-4) "*) continue ;; esac
    if ! patch -s -p1 -d "$dir" -i "$p"; then
      echo "libobs source: $(basename "$p") does not apply" >&2
      return 1
    fi
  done
}
