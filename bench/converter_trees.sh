#!/usr/bin/env bash
# Makes four installed trees of the engine for comparing libobs's RGB to NV12 conversion on a
# canvas that converts on the CPU: DIR/shipped (the engine as shipped), DIR/oneband (libobs
# scaling a large frame on one thread), DIR/sse2 (libobs on one thread without the converter's
# AVX2 loops) and DIR/swscale (libobs scaling with swscale, as before its own bicubic scaler).
# Then compare them, for example on a 4K monitor recorded at 1440p, with
#   python3 bench/engine_variants.py --size 3840x2160 shipped=DIR/shipped/engine/bin/kelvora-engine \
#       oneband=DIR/oneband/engine/bin/kelvora-engine sse2=DIR/sse2/engine/bin/kelvora-engine \
#       swscale=DIR/swscale/engine/bin/kelvora-engine
# Usage: bash bench/converter_trees.sh DIR [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: bench/converter_trees.sh DIR [build folder]}
build=${2:-build}
patches=$(bash -c 'source scripts/libobs/source.sh >/dev/null && echo "$OBS_PATCHES"')
avx2=$(cd "$patches" && ls -- *-rgb-to-nv12-avx2.patch | cut -c1-4)
scaler=$(cd "$patches" && ls -- *-scaled-rgb-to-nv12-without-swscale.patch | cut -c1-4)
bands=$(cd "$patches" && ls -- *-scaled-rgb-to-nv12-in-two-bands.patch | cut -c1-4)

rm -rf "$dir/shipped" "$dir/oneband" "$dir/sse2" "$dir/swscale"
cmake --install "$build" --prefix "$dir/shipped" >/dev/null
# The two bands build on the AVX2 loops, and those on the scaler.
for variant in oneband sse2 swscale; do
  case $variant in
    oneband) leave_out=$bands ;;
    sse2) leave_out="$bands $avx2" ;;
    swscale) leave_out="$bands $avx2 $scaler" ;;
  esac
  prefix=$(KELVORA_LIBOBS_LEAVE_OUT="$leave_out" bash scripts/libobs/build-linux.sh --print-prefix)
  KELVORA_LIBOBS_LEAVE_OUT="$leave_out" bash scripts/libobs/build-linux.sh
  cp -a "$dir/shipped" "$dir/$variant"
  # The same engine and layout; only libobs differs.
  cp "$(readlink -f "$prefix/lib/libobs.so")" "$dir/$variant/engine/lib/libobs.so.30"
  echo "$variant: $dir/$variant/engine/bin/kelvora-engine"
done
echo "shipped: $dir/shipped/engine/bin/kelvora-engine"
