#!/usr/bin/env bash
# Builds the engine and its tests and runs every test (unit and end to end, the installed engine
# and its Debian package included), then the Node.js client's tests against the engine just
# built; each test starts its own virtual display, sound server and session service. Then
# cross-builds the Windows engine and runs its smoke tests under Wine (label "wine"), and last
# runs the tests once more under the sanitizers, with short fuzz runs (scripts/test-sanitizers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVORA_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build -j2 --output-on-failure --timeout 600 -LE wine
(
  cd clients/node
  npm ci --no-audit --no-fund --loglevel=error
  KELVORA_BUILD_DIR="$PWD/../../build" npm test
)

bash scripts/build-windows.sh build-windows -DKELVORA_WARNINGS_AS_ERRORS=ON
KELVORA_REQUIRE_WINDOWS=1 KELVORA_WINDOWS_BUILD="$PWD/build-windows" \
  ctest --test-dir build -j2 --output-on-failure --timeout 600 -L wine

bash scripts/test-sanitizers.sh
