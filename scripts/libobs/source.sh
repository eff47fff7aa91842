# The libobs source that the engine's own libobs builds start from: Debian's obs-studio 30.2.3
# source tarball (Debian 13's), fetched through apt, checked against a pinned hash, unpacked
# without the desktop front-end and patched with patches/*.patch. Sourced by the build scripts.

OBS_VERSION=30.2.3
OBS_ORIG=obs-studio_${OBS_VERSION}+dfsg.orig.tar.xz
OBS_ORIG_SHA256=dbe54d8ff981d7b0fe93b649ed537ba8ca3c03f551566bdfa60dea1700cf7572
# The Debian suite whose source index lists that tarball.
OBS_SUITE=trixie

LIBOBS_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# debian_mirror and fetch_debian_orig.
# shellcheck source-path=SCRIPTDIR source=debian_source.sh
source "$LIBOBS_SCRIPTS/debian_source.sh"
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

# Puts the verified tarball at $KELVORA_CACHE_DIR/src/$OBS_ORIG (kept for later builds).
fetch_obs_source() {
  fetch_debian_orig obs-studio "$OBS_SUITE" "$OBS_ORIG" "$OBS_ORIG_SHA256"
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
