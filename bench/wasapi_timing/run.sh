#!/bin/bash
# Runs the WASAPI timing probe under Wine against a private PulseAudio and prints the figures.
#
#   bench/wasapi_timing/run.sh [seconds] [event|poll]
#
# WASAPI_TIMING_PREFIX=/tmp/some-prefix reuses (or creates) that Wine prefix instead of a fresh
# one in the run folder (a fresh prefix costs about 13 s).
#
# Builds into /tmp/wasapi_timing-build (build.sh), then in a fresh folder under /tmp:
#  - a private PulseAudio (own socket, runtime dir, HOME, no D-Bus), as the test world sets it
#    up: null sinks "desktop" and "micfeed", a remap source "mic" on micfeed.monitor (the
#    default source, listed like a microphone), silent low-latency keepers so the null sinks
#    render in small blocks;
#  - tone.py | pacat into micfeed (a tone with a marker click every 500 ms);
#  - pa_reference recording the same source natively (PulseAudio's own capture times and
#    latencies) and serving the clock pings;
#  - `pactl list sources` / `pactl list source-outputs` snapshots during the run;
#  - wasapi_timing.exe under the test Wine (scripts/wine/test-wine) in a private WINEPREFIX.
# Then analyze.py prints the figures. Everything it starts it stops by process id.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-10}
mode=${2:-event}
build=/tmp/wasapi_timing-build
# The test Wine (its PulseAudio driver also captures what the speakers play).
wine="$here/../../scripts/wine/test-wine"
"$here/build.sh" "$build" >/dev/null

run=$(mktemp -d /tmp/wt.XXXXXX)
echo "run folder: $run"
mkdir -p "$run/runtime" "$run/home/.config/pulse" "$run/state"
chmod 700 "$run/runtime"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "${WINEPREFIX:-}" ]; then WINEPREFIX="$WINEPREFIX" "$wine" --wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT

cat >"$run/world.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$run/native
load-module module-null-sink sink_name=desktop sink_properties="device.description='Desktop'"
load-module module-null-sink sink_name=micfeed sink_properties="device.description='MicFeed'"
load-module module-remap-source master=micfeed.monitor source_name=mic source_properties="device.description='Mic'"
load-module module-null-source source_name=silent description="Silent"
load-module module-loopback source=silent sink=desktop latency_msec=150 source_dont_move=true sink_dont_move=true
load-module module-loopback source=silent sink=micfeed latency_msec=150 source_dont_move=true sink_dont_move=true
suspend-sink desktop 1
suspend-sink desktop 0
suspend-sink micfeed 1
suspend-sink micfeed 0
set-default-sink desktop
set-default-source mic
PA
cat >"$run/daemon.conf" <<CONF
default-sample-format = s16le
default-sample-rate = 48000
default-sample-channels = 2
exit-idle-time = -1
flat-volumes = no
CONF
cat >"$run/client.conf" <<CONF
autospawn = no
default-server = unix:$run/native
cookie-file = $run/home/.config/pulse/cookie
auto-connect-localhost = no
auto-connect-display = no
CONF

export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" XDG_CONFIG_HOME="$run/home/.config"
export PULSE_SERVER="unix:$run/native" PULSE_CLIENTCONFIG="$run/client.conf"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/no-bus"
unset DISPLAY WAYLAND_DISPLAY PULSE_SINK PULSE_SOURCE 2>/dev/null || true

PULSE_CONFIG="$run/daemon.conf" pulseaudio -n -F "$run/world.pa" --daemonize=no --use-pid-file=no \
  --system=no --exit-idle-time=-1 --disallow-exit --realtime=no --high-priority=no --fail=yes \
  --log-target="file:$run/pulse.log" &
pids+=($!)
for _ in $(seq 100); do
  pactl info 2>/dev/null | grep -q "Default Source: mic" && break
  sleep 0.1
done
pactl info | grep -E "Server Version|Default S"

python3 "$here/tone.py" | pacat --playback --raw --format=s16le --rate=48000 --channels=2 \
  --device=micfeed --latency-msec=20 --client-name=tone &
pids+=($!)

export WINEPREFIX="${WASAPI_TIMING_PREFIX:-$run/prefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "starting Wine in $WINEPREFIX..."
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1 || true

port=$((20000 + RANDOM % 20000))
"$build/pa_reference" --seconds $((seconds + 8)) --source mic --port "$port" --out "$run/reference.log" &
ref=$!
pids+=($ref)
(
  while kill -0 "$ref" 2>/dev/null; do
    { echo "=== $(date +%s.%N)"; pactl list sources; pactl list source-outputs; } >>"$run/pactl.txt" 2>&1
    sleep 2
  done
) &
pids+=($!)
sleep 1

probe_args=(--seconds "$seconds" --clock "127.0.0.1:$port" --out "Z:$run/probe.log")
[ "$mode" = poll ] && probe_args+=(--poll)
"$wine" "$build/wasapi_timing.exe" "${probe_args[@]}"
wait "$ref" || true

python3 "$here/analyze.py" "$run/probe.log" "$run/reference.log" "$run/pactl.txt"
echo "logs in $run"
