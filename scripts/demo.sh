#!/usr/bin/env bash
# Installs what is missing, builds, and makes a real recording of about ten seconds through the
# reference parent (tools/reference_parent.py), with live progress. Without a display, a sound
# server or a session service of its own, the machine gets private ones for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
[ -x build/stage/engine/bin/kelvora-engine ] ||
  echo "engine: building the engine and the demo's helpers (about a minute on 2 cores)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kelvora-engine kelvora-session-service kelvora-moving-pattern >/dev/null
exec python3 tools/reference_parent.py --build build "$@"
