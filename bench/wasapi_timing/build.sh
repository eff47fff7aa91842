#!/bin/sh
# Builds the Windows probe (mingw-w64) and the native PulseAudio reference beside this script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-/tmp/wasapi_timing-build}
mkdir -p "$out"
x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -std=c11 -static \
  -o "$out/wasapi_timing.exe" "$here/wasapi_timing.c" \
  -lole32 -luuid -lavrt -lws2_32
gcc -O2 -Wall -Wextra -std=c11 \
  -o "$out/pa_reference" "$here/pa_reference.c" \
  $(pkg-config --cflags --libs libpulse) -lpthread
echo "built $out/wasapi_timing.exe and $out/pa_reference"
