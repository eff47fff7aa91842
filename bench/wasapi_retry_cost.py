#!/usr/bin/env python3
"""Benchmark: what win-wasapi's tries to open a microphone that went away cost, under the test
Wine, with two cross-builds side by side (for example one built before patch 0037, which tries
every 3 s, and one with it, every 500 ms).

Each run starts the Windows engine in a private world (display, sound server, session service),
configures it audio-only with the microphone picked by its listed id, lets it settle, then
measures for --seconds: once with the microphone there, once after its module was unloaded (the
test Wine then reports the stream lost, as Windows does for an unplugged device, and win-wasapi
tries again and again). It prints the CPU of the engine's process (cores), of win-wasapi's
capture threads and of winepulse's threads (ms per second), and what the extra tries of each
further build cost against the first, both with the microphone gone (a missing device delivers
nothing, so its capture costs less than a present one's). Under Wine a try connects a
PulseAudio stream to a source that is not there; on Windows it activates an audio client of an
unplugged endpoint.
Rounds alternate the builds.
Usage: python3 bench/wasapi_retry_cost.py --builds NAME=WINDOWS_BUILD:MS,... [--build build]
                                          [--seconds 20] [--rounds 2]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import wine_run  # noqa: E402
from reference_parent import Engine, PrivateWorld  # noqa: E402

SETTLE_S = 3.0
TICK = os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds of each thread of `pid`, summed by the thread's name."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / TICK
    return out


def measure(pid, seconds):
    before, t0 = thread_cpu(pid), time.monotonic()
    time.sleep(seconds)
    after, elapsed = thread_cpu(pid), time.monotonic() - t0

    def rate(prefix):
        return sum(after[n] - before.get(n, 0.0) for n in after if n.startswith(prefix)) / elapsed

    return {"cores": rate(""), "capture_ms": 1000 * rate("win-wasapi: cap"),
            "winepulse_ms": 1000 * rate("winepulse")}


def run(world, exe, prefix_env, folder, seconds):
    env = dict(os.environ, **world.env, **wine_run.engine_env(world, prefix_env))
    engine = Engine(wine_run.launcher(folder, exe), env, os.path.join(folder, "stderr.txt"))
    try:
        assert engine.next(180)["event"] == "ready"
        engine.send("list_devices")
        mics = engine.next(60)["mics"]
        mic = next(m["id"] for m in mics if m["name"] == "Demo-Microphone")
        engine.send("configure", mic_id=mic, audio_only=True)
        assert engine.next(60)["event"] == "configured"
        time.sleep(SETTLE_S)
        present = measure(engine.proc.pid, seconds)
        client = dict(os.environ, **world.env)
        module = next(line.split()[0] for line in subprocess.run(
            ["pactl", "list", "short", "modules"], env=client, capture_output=True, text=True,
            check=True).stdout.splitlines() if "source_name=demo_mic" in line)
        subprocess.run(["pactl", "unload-module", module], env=client, check=True)
        time.sleep(SETTLE_S)
        gone = measure(engine.proc.pid, seconds)
        engine.send("quit")
        engine.proc.wait(60)
        # Back for the next run.
        subprocess.run(["pactl", "load-module", "module-remap-source",
                        "master=demo_micfeed.monitor", "source_name=demo_mic",
                        "source_properties=device.description=Demo-Microphone"],
                       env=client, check=True, stdout=subprocess.DEVNULL)
        return present, gone
    finally:
        engine.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", required=True,
                        help="NAME=DIR:MS,... : Windows build folders and their wait between tries")
    parser.add_argument("--build", default="build", help="the Linux build (tools)")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    builds = []
    for item in args.builds.split(","):
        name, rest = item.split("=", 1)
        folder, wait_ms = rest.rsplit(":", 1)
        builds.append((name, folder, float(wait_ms)))

    commit = subprocess.run(["git", "describe", "--always", "--dirty"], capture_output=True,
                            text=True, cwd=wine_run.ROOT).stdout.strip()
    print("%s, %d CPUs, commit %s" % (time.strftime("%Y-%m-%d %H:%M"), os.cpu_count(), commit))
    print("python3 bench/wasapi_retry_cost.py " + " ".join(sys.argv[1:]))
    with tempfile.TemporaryDirectory(prefix="kelvora-retry-bench-") as scratch:
        world = PrivateWorld(os.path.abspath(args.build), scratch)
        prefix_env = None
        try:
            world.ensure_display(use_existing=False)
            world.ensure_sound(use_existing=False)
            prefix_env = wine_run.wine_prefix(os.path.join(scratch, "prefix"))
            exes = {name: wine_run.install(path, os.path.join(scratch, name))
                    for name, path, _ in builds}
            results = {name: [] for name, _, _ in builds}
            for round_no in range(args.rounds):
                order = builds if round_no % 2 == 0 else list(reversed(builds))
                for name, _, _ in order:
                    folder = os.path.join(scratch, "%s-%d" % (name, round_no))
                    os.makedirs(folder)
                    results[name].append(run(world, exes[name], prefix_env, folder, args.seconds))
                print("round %d of %d done" % (round_no + 1, args.rounds), file=sys.stderr)
        finally:
            if prefix_env:
                wine_run.stop_prefix(prefix_env)
            world.close()

    print("\nmedians of %d rounds of %.0f s, audio-only, under Wine:" % (args.rounds, args.seconds))
    print("%-14s %-8s %7s %12s %14s %9s" % ("build", "mic", "cores", "capture ms/s",
                                           "winepulse ms/s", "tries/s"))
    med = {}
    for name, _, wait_ms in builds:
        for i, state in enumerate(("present", "gone")):
            m = {k: statistics.median(r[i][k] for r in results[name])
                 for k in ("cores", "capture_ms", "winepulse_ms")}
            med[name, state] = m
            print("%-14s %-8s %7.3f %12.2f %14.2f %9s" % (
                name, state, m["cores"], m["capture_ms"], m["winepulse_ms"],
                "%.2f" % (1000.0 / wait_ms) if state == "gone" else "-"))
    # A missing device delivers nothing, so its capture costs less than a present one: what the
    # tries cost is the difference between builds that try at different rates, both missing it.
    base, base_wait = builds[0][0], builds[0][2]
    for name, _, wait_ms in builds[1:]:
        more_tries = 1000.0 / wait_ms - 1000.0 / base_wait
        if not more_tries:
            continue
        a, b = med[base, "gone"], med[name, "gone"]
        threads = (b["capture_ms"] + b["winepulse_ms"]) - (a["capture_ms"] + a["winepulse_ms"])
        print("%s against %s, microphone gone: %+.2f tries/s, capture and winepulse threads "
              "%+.2f ms/s (%.2f ms per try), the process %+.3f cores" % (
                  name, base, more_tries, threads, threads / more_tries,
                  b["cores"] - a["cores"]))

if __name__ == "__main__":
    main()
