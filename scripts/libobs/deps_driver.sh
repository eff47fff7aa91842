# The shared driver of the dependency builds (linux-deps.sh, windows-deps.sh): fetches Debian's
# source tarballs, builds the dependencies side by side under one make jobserver into a cache
# folder keyed by the tarballs and the calling script, and keeps one log. Sourced; the caller
# sets
#   DEPS_NAME     the cache folder's name before its key, e.g. linux-deps
#   DEPS_TITLE    what the one line on the terminal says is built, and about how long it takes
#   SOURCES       lines of: source package, suite, orig tarball, its SHA-256
#   DEPS          the dependencies in build order (the first, the longest, starts first)
#   DEPS_SELF     the calling script, which is run again for each step as: DEPS_SELF --step DEP
# and defines build_<dep> for each dependency and, optionally, deps_check (run on the finished
# prefix before it is marked complete; a failure fails the build). Then it calls deps_main "$@".
#   <script>                 builds when needed; one line when the cache is there
#   <script> --print-prefix  prints the prefix, builds nothing
# shellcheck shell=bash

# shellcheck source-path=SCRIPTDIR source=debian_source.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian_source.sh"

orig_of() { awk -v p="$1" '$1 == p { print $3 }' <<<"$SOURCES"; }

deps_prefix() {
  local key
  key=$({ awk 'NF { print $4 }' <<<"$SOURCES"; cat "$DEPS_SELF" "${BASH_SOURCE[0]}"; } |
        sha256sum | cut -c1-16)
  echo "$KELVORA_CACHE_DIR/$DEPS_NAME-$key"
}

# unpack <dep> <dir>: the dependency's tarball, without its top folder.
unpack() {
  mkdir -p "$2"
  tar -xf "$KELVORA_CACHE_DIR/src/$(orig_of "$1")" -C "$2" --strip-components=1
}

deps_main() {
  # One dependency's build (called by the jobserver's make): its log and, on success, its time.
  if [ "${1:-}" = --step ]; then
    local step_started
    step_started=$(date +%s)
    exec >"$DEPS_WORK/$2.log" 2>&1
    cd "$DEPS_WORK"
    "build_$2"
    echo $(($(date +%s) - step_started)) >"$DEPS_WORK/$2.seconds"
    exit 0
  fi

  local target
  target=$(deps_prefix)
  if [ "${1:-}" = --print-prefix ]; then
    echo "$target"
    exit 0
  fi
  if [ -f "$target/.complete" ]; then
    echo "$DEPS_NAME: up to date in $target"
    exit 0
  fi

  local work log started
  work=$(mktemp -d)
  # shellcheck disable=SC2064 # the folder is known now
  trap "rm -rf '$work'" EXIT
  log="$KELVORA_CACHE_DIR/$DEPS_NAME-build.log"
  mkdir -p "$KELVORA_CACHE_DIR"
  : >"$log"
  echo "$DEPS_NAME: building $DEPS_TITLE into $target (log: $log)"
  started=$(date +%s)

  _deps_fail() {
    tail -n 40 "$log" >&2
    echo "$DEPS_NAME: $1; the whole log is $log" >&2
    exit 1
  }

  local package suite orig sha256
  while read -r package suite orig sha256; do
    [ -n "$package" ] || continue
    fetch_debian_orig "$package" "$suite" "$orig" "$sha256" >>"$log" 2>&1 ||
      _deps_fail "cannot fetch $orig"
  done <<<"$SOURCES"

  rm -rf "$target"
  mkdir -p "$target"
  export DEPS_PREFIX="$target" DEPS_WORK="$work" KELVORA_CACHE_DIR
  # The longest starts first; the others share the second job slot meanwhile, and all of them
  # share both afterwards.
  {
    echo "all: $DEPS"
    echo ".PHONY: all $DEPS"
    echo "$DEPS:"
    printf '\t+@bash "%s" --step $@\n' "$DEPS_SELF"
  } >"$work/Makefile"
  local built=true
  make -j"$(nproc)" -f "$work/Makefile" >>"$log" 2>&1 || built=false

  # The log: the dependencies that built, then the one that failed, so that its end is the log's.
  local dep failed=""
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
  $built || _deps_fail "the build of${failed:- the dependencies} failed"

  # pkg-config files that still work when the prefix moves.
  local pc
  for pc in "$target"/lib/pkgconfig/*.pc; do
    [ -f "$pc" ] || continue
    # shellcheck disable=SC2016 # ${pcfiledir} is pkg-config's
    sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e "s|$target|\${prefix}|g" "$pc"
  done

  if declare -F deps_check >/dev/null; then
    deps_check "$target" >>"$log" 2>&1 || _deps_fail "the check of the result failed"
  fi

  local times=""
  for dep in $DEPS; do times="$times, $dep $(cat "$work/$dep.seconds") s"; done
  echo "built in $(($(date +%s) - started)) s (side by side${times})" >>"$log"
  touch "$target/.complete"
  echo "$DEPS_NAME: built in $(($(date +%s) - started)) s (side by side${times})"
}
