#!/usr/bin/env bash
# Builds the engine and its tests and runs every test (unit and end to end); each test starts
# its own virtual display, sound server and session service. Then the same tests once more under
# the sanitizers, with short fuzz runs (scripts/test-sanitizers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build -j2 --output-on-failure --timeout 600
bash scripts/test-sanitizers.sh
