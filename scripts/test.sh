#!/usr/bin/env bash
# Builds the engine and its tests and runs every test (unit and end to end, the installed engine
# and its Debian package included), then the Node.js client's tests against the engine just
# built; each test starts its own virtual display, sound server and session service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build -j2 --output-on-failure --timeout 600
(
  cd clients/node
  npm ci --no-audit --no-fund --loglevel=error
  KELVORA_BUILD_DIR="$PWD/../../build" npm test
)
