#!/usr/bin/env bash
# Builds the engine and its tests and runs every test (unit and end to end, the installed engine
# and its Debian package included), then the Node.js client's tests against the engine just
# built; each test starts its own virtual display, sound server and session service. Then
# cross-builds libobs and the Windows engine and runs the engine under Wine (label "wine"; skipped,
# saying so, in a clone without ../shared, which holds libobs's source and AMD's headers), and last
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

windows=0
bash scripts/build-windows.sh build-windows -DKELVORA_WARNINGS_AS_ERRORS=ON || windows=$?
if [ "$windows" -eq 0 ]; then
  # A test that fails under Wine runs once more: Wine's own timing failed a test now and then
  # (a prefix's set-up once ended early) where the same engine passes on the next run; one that
  # fails twice fails the run.
  KELVORA_REQUIRE_WINDOWS=1 KELVORA_WINDOWS_BUILD="$PWD/build-windows" \
    ctest --test-dir build -j2 --output-on-failure --timeout 600 -L wine --repeat until-pass:2
elif [ "$windows" -eq 3 ]; then
  echo "skipped: the Windows build and its tests under Wine (libobs's source or AMD's AMF headers are missing)"
else
  exit "$windows"
fi

bash scripts/test-sanitizers.sh
