#!/usr/bin/env bash
# Makes two installed trees of the engine for comparing what committing the recording to disk
# costs: DIR/synced (the engine as shipped) and DIR/unsynced (the same engine with a libobs built
# without the patches that commit every fragment). Then compare them with
#   python3 bench/engine_variants.py synced=DIR/synced/engine/bin/kelvora-engine \
#                                    unsynced=DIR/unsynced/engine/bin/kelvora-engine
# Usage: bash bench/unsynced_tree.sh DIR [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: bench/unsynced_tree.sh DIR [build folder]}
build=${2:-build}
# The numbers of those patches in the libobs generation the build uses: the sync points, the
# commits beside the writes and the updates in place that build on them, the MP4 output's use of
# them, and the header's length that it keeps current with them.
patches=$(bash -c 'source scripts/libobs/source.sh >/dev/null && echo "$OBS_PATCHES"')
# (libobs 30.2.3 has no updates in place.)
KELVORA_LIBOBS_LEAVE_OUT=$(cd "$patches" && { ls -- *-buffered-file-serializer-sync-points.patch \
                           *-buffered-file-serializer-commits-beside-writes.patch \
                           *-buffered-file-serializer-updates-in-place.patch \
                           *-mp4-output-commit-fragments.patch \
                           *-mp4-mux-keeps-the-fragmented-duration-current.patch 2>/dev/null ||
                           true; } | cut -c1-4 | tr '\n' ' ')
export KELVORA_LIBOBS_LEAVE_OUT
bash scripts/libobs/build-linux.sh
unsynced=$(bash scripts/libobs/build-linux.sh --print-prefix)
unset KELVORA_LIBOBS_LEAVE_OUT
rm -rf "$dir/synced" "$dir/unsynced"
cmake --install "$build" --prefix "$dir/synced" >/dev/null
cp -a "$dir/synced" "$dir/unsynced"
# The same engine and layout; only libobs and the module that writes MP4 files differ.
cp "$(readlink -f "$unsynced/lib/libobs.so")" "$dir/unsynced/engine/lib/libobs.so.30"
cp "$unsynced/lib/obs-plugins/obs-outputs.so" "$dir/unsynced/core/obs-outputs/obs-outputs.so"
echo "synced:   $dir/synced/engine/bin/kelvora-engine"
echo "unsynced: $dir/unsynced/engine/bin/kelvora-engine"
