#!/usr/bin/env bash
# Makes two installed trees of the engine for comparing how PulseAudio captures live through
# device changes: DIR/shipped (the engine as shipped) and DIR/before (its linux-pulseaudio module
# without the patches that keep the device as given, keep the first sound, and follow default and
# returning devices). Then compare them with
#   python3 bench/sound_gaps.py shipped=DIR/shipped/engine/bin/kelvora-engine \
#       before=DIR/before/engine/bin/kelvora-engine
# Usage: bash bench/pulse_trees.sh DIR [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: bench/pulse_trees.sh DIR [build folder]}
build=${2:-build}
patches=$(bash -c 'source scripts/libobs/source.sh >/dev/null && echo "$OBS_PATCHES"')
leave_out=$(cd "$patches" && for p in keep-the-device-as-given no-sound-dropped-at-start \
  server-change-events follow-defaults-and-returning-devices; do ls -- *-pulse-$p.patch | cut -c1-4; done |
  tr '\n' ' ')

rm -rf "$dir/shipped" "$dir/before"
cmake --install "$build" --prefix "$dir/shipped" >/dev/null
prefix=$(KELVORA_LIBOBS_LEAVE_OUT="$leave_out" bash scripts/libobs/build-linux.sh --print-prefix)
KELVORA_LIBOBS_LEAVE_OUT="$leave_out" bash scripts/libobs/build-linux.sh
cp -a "$dir/shipped" "$dir/before"
# The same engine, libobs and layout; only the sound module differs.
cp "$(readlink -f "$prefix/lib/obs-plugins/linux-pulseaudio.so")" \
  "$dir/before/core/linux-pulseaudio/linux-pulseaudio.so"
echo "before (without ${leave_out% }): $dir/before/engine/bin/kelvora-engine"
echo "shipped: $dir/shipped/engine/bin/kelvora-engine"
