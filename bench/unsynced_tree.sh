#!/usr/bin/env bash
# Makes two installed trees of the engine for comparing what committing the recording to disk
# costs: DIR/synced (the engine as shipped) and DIR/unsynced (the same engine with a libobs built
# without the two patches that commit every fragment: 0007 and 0008). Then compare them with
#   python3 bench/engine_variants.py synced=DIR/synced/engine/bin/kelvora-engine \
#                                    unsynced=DIR/unsynced/engine/bin/kelvora-engine
# Usage: bash bench/unsynced_tree.sh DIR [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: bench/unsynced_tree.sh DIR [build folder]}
build=${2:-build}
export KELVORA_LIBOBS_LEAVE_OUT="0007 0008"
bash scripts/libobs/build-linux.sh
unsynced=$(bash scripts/libobs/build-linux.sh --print-prefix)
unset KELVORA_LIBOBS_LEAVE_OUT
rm -rf "$dir/synced" "$dir/unsynced"
cmake --install "$build" --prefix "$dir/synced" >/dev/null
cp -a "$dir/synced" "$dir/unsynced"
# The same engine and layout; only libobs and the module that writes MP4 files differ.
cp "$unsynced/lib/libobs.so.30.2.3" "$dir/unsynced/engine/lib/libobs.so.30"
cp "$unsynced/lib/obs-plugins/obs-outputs.so" "$dir/unsynced/core/obs-outputs/obs-outputs.so"
echo "synced:   $dir/synced/engine/bin/kelvora-engine"
echo "unsynced: $dir/unsynced/engine/bin/kelvora-engine"
