#!/usr/bin/env bash
# Cross-builds the Windows engine with mingw-w64: build-windows/stage/engine/bin/kelvora-engine.exe
# (C++ runtime linked in), plus what its tests under Wine need (build-windows/windows-tests:
# the Windows unit tests and the fake obs.dll). Installs missing packages first.
# Usage: scripts/build-windows.sh [build folder] [extra CMake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
build="${1:-build-windows}"
shift || true
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
