#!/usr/bin/env bash
# Cross-builds the Windows engine with mingw-w64 against libobs 32.2.2 cross-built from upstream's
# source (scripts/libobs/build-windows.sh, cached), and installs it into <build>/install: the
# folder an installer ships (engine/bin with kelvora-engine.exe, the DLLs and the hardware
# encoders' helper programs, data/libobs, core/<module>). Also builds what its tests under Wine
# need (<build>/windows-tests: the Windows unit tests, the fake obs.dll and the stand-ins for
# NVIDIA's driver and Intel's GPU check). Installs missing packages first.
# Exits 3, saying why, when libobs's source or AMD's AMF headers are not at hand (a clone without
# ../shared); nothing is built then.
# Usage: scripts/build-windows.sh [build folder] [extra CMake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/libobs/build-windows.sh --check-parts || exit 3
bash scripts/libobs/build-windows.sh
build="${1:-build-windows}"
shift || true
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -rf "$build/install"
cmake --install "$build" --prefix "$build/install" >/dev/null
bash scripts/wine/d3d-compiler.sh
