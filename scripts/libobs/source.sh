# The libobs source that the engine's own libobs builds start from, for the generation in
# KELVORA_LIBOBS_GENERATION (default: the newest whose source is at hand):
#   32.2.2  upstream's tag without its front-end, from ../shared/third_party beside the clone
#           (kept in the cache once found), pinned by its SHA-256
#   30.2.3  Debian 13's obs-studio source tarball, fetched through apt, checked against the
#           signed index and a pinned SHA-256; unpacked without the desktop front-end (UI/)
# Either is patched with patches/<version>/*.patch. Sourced by the build scripts.

LIBOBS_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# debian_mirror, fetch_debian_orig and KELVORA_CACHE_DIR.
# shellcheck source-path=SCRIPTDIR source=debian_source.sh
source "$LIBOBS_SCRIPTS/debian_source.sh"
# Patches (by number, e.g. "0004 0005") that a comparison build leaves out; benchmarks only.
KELVORA_LIBOBS_LEAVE_OUT="${KELVORA_LIBOBS_LEAVE_OUT:-}"

OBS_THIRD_PARTY="$(cd "$LIBOBS_SCRIPTS/../.." && pwd)/../shared/third_party"
OBS_UPSTREAM_TARBALL=obs-studio-32.2.2-sources.tar.xz
OBS_UPSTREAM_SHA256=ae5fb9bfa0be9dec90fab0382464486e1a454df96ff8d80b3483575d39ad1824

# find_third_party <file> <sha256>: prints the cache's copy of a file from ../shared/third_party,
# copying it into the cache when only the one beside the clone is there; fails when neither is.
find_third_party() {
  local file=$1 sha256=$2
  local cached="$KELVORA_CACHE_DIR/src/$file" shared="$OBS_THIRD_PARTY/$file"
  if [ -f "$cached" ] && echo "$sha256  $cached" | sha256sum -c --status; then
    echo "$cached"
  elif [ -f "$shared" ] && echo "$sha256  $shared" | sha256sum -c --status; then
    mkdir -p "$KELVORA_CACHE_DIR/src"
    cp "$shared" "$cached.$$" && mv "$cached.$$" "$cached"
    echo "$cached"
  else
    return 1
  fi
}

if [ -z "${KELVORA_LIBOBS_GENERATION:-}" ]; then
  if find_third_party "$OBS_UPSTREAM_TARBALL" "$OBS_UPSTREAM_SHA256" >/dev/null; then
    KELVORA_LIBOBS_GENERATION=32.2.2
  else
    KELVORA_LIBOBS_GENERATION=30.2.3
    echo "note: libobs 32.2.2's source ($OBS_UPSTREAM_TARBALL) is neither in the cache nor in" \
         "../shared/third_party beside this clone; using libobs 30.2.3, which has no hardware" \
         "encoder modules" >&2
  fi
fi

case "$KELVORA_LIBOBS_GENERATION" in
  32.2.2)
    OBS_VERSION=32.2.2
    OBS_SHA256=$OBS_UPSTREAM_SHA256
    ;;
  30.2.3)
    OBS_VERSION=30.2.3
    OBS_SHA256=dbe54d8ff981d7b0fe93b649ed537ba8ca3c03f551566bdfa60dea1700cf7572
    OBS_DEBIAN_ORIG=obs-studio_${OBS_VERSION}+dfsg.orig.tar.xz
    # The Debian suite whose source index lists that tarball.
    OBS_DEBIAN_SUITE=trixie
    ;;
  *)
    echo "libobs source: unknown generation '$KELVORA_LIBOBS_GENERATION' (32.2.2 or 30.2.3)" >&2
    return 1
    ;;
esac
OBS_PATCHES="$LIBOBS_SCRIPTS/patches/$OBS_VERSION"

# The key of a build: the tarball, every patch and the build script that uses them.
libobs_build_key() {
  local build_script=$1
  {
    echo "$OBS_SHA256 $KELVORA_LIBOBS_LEAVE_OUT"
    cat "$LIBOBS_SCRIPTS/source.sh" "$build_script" "$OBS_PATCHES"/*.patch
  } | sha256sum | cut -c1-16
}

# Prints the verified tarball's path in the cache, fetching or copying it there first.
fetch_obs_source() {
  if [ "$OBS_VERSION" = 32.2.2 ]; then
    find_third_party "$OBS_UPSTREAM_TARBALL" "$OBS_SHA256" || {
      echo "libobs source: $OBS_UPSTREAM_TARBALL is neither in the cache nor in" \
           "$OBS_THIRD_PARTY" >&2
      return 1
    }
  else
    fetch_debian_orig obs-studio "$OBS_DEBIAN_SUITE" "$OBS_DEBIAN_ORIG" "$OBS_SHA256" &&
      echo "$KELVORA_CACHE_DIR/src/$OBS_DEBIAN_ORIG"
  fi
}

# Unpacks the tarball into $1 (which must not exist) without the desktop front-end, which is
# never built (upstream's tarball here comes without it already), and applies every patch.
unpack_obs_source() {
  local dir=$1 tarball top
  tarball=$(fetch_obs_source) || return 1
  mkdir -p "$dir"
  top=$( (tar -tJf "$tarball" 2>/dev/null || true) | head -n1 | cut -d/ -f1)
  tar -xJf "$tarball" -C "$dir" --strip-components=1 \
    --exclude="$top/UI" --exclude="$top/UI/*" --exclude="$top/frontend" --exclude="$top/frontend/*"
  local p
  for p in "$OBS_PATCHES"/*.patch; do
    case " $KELVORA_LIBOBS_LEAVE_OUT " in *" $(basename "$p" | cut -c1-4) "*) continue ;; esac
    if ! patch -s -p1 -d "$dir" -i "$p"; then
      echo "libobs source: $(basename "$p") does not apply" >&2
      return 1
    fi
  done
}
