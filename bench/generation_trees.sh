#!/usr/bin/env bash
# Makes two installed trees of the engine for comparing libobs generations: DIR/32.2.2 (the
# engine as shipped, from the build folder) and DIR/30.2.3 (the same engine's sources built
# against libobs 30.2.3 in <build folder>-30.2.3). Then compare them with
#   python3 bench/engine_variants.py 32.2.2=DIR/32.2.2/engine/bin/kelvora-engine \
#                                    30.2.3=DIR/30.2.3/engine/bin/kelvora-engine
# Usage: bash bench/generation_trees.sh DIR [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: bench/generation_trees.sh DIR [build folder]}
build=${2:-build}
old="$build-30.2.3"
KELVORA_LIBOBS_GENERATION=30.2.3 bash scripts/libobs/build-linux.sh
cmake -S . -B "$old" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_LIBOBS_GENERATION=30.2.3 \
  -DKELVORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$old" -j"$(nproc)" --target kelvora-engine >/dev/null
rm -rf "$dir/32.2.2" "$dir/30.2.3"
cmake --install "$build" --prefix "$dir/32.2.2" >/dev/null
cmake --install "$old" --prefix "$dir/30.2.3" >/dev/null
echo "32.2.2: $dir/32.2.2/engine/bin/kelvora-engine"
echo "30.2.3: $dir/30.2.3/engine/bin/kelvora-engine"
