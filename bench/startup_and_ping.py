#!/usr/bin/env python3
"""Benchmark: time from process start to `ready`, and the `ping` round trip.

Runs the staged engine on a private virtual display (no sound needed) and prints the figures.
Usage: python3 bench/startup_and_ping.py [--build build] [--starts 10] [--pings 5000]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from reference_parent import PrivateWorld  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--starts", type=int, default=10)
    parser.add_argument("--pings", type=int, default=5000)
    args = parser.parse_args()
    exe = os.path.join(os.path.abspath(args.build), "stage", "engine", "bin", "kelvora-engine")

    folder = tempfile.mkdtemp(prefix="kelvora-bench-")
    world = PrivateWorld(os.path.abspath(args.build), folder)
    try:
        world.ensure_display(use_existing=False)
        env = dict(os.environ, **world.env, XDG_DATA_HOME=os.path.join(folder, "data"),
                   PULSE_SERVER="unix:" + os.path.join(folder, "no-sound-server"))

        starts = []
        for _ in range(args.starts):
            t0 = time.perf_counter()
            engine = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=env)
            ready = json.loads(engine.stdout.readline())
            starts.append(time.perf_counter() - t0)
            assert ready["event"] == "ready", ready
            engine.stdin.close()
            engine.wait(30)

        engine = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env)
        engine.stdout.readline()
        trips = []
        for _ in range(args.pings):
            t0 = time.perf_counter()
            engine.stdin.write(b'{"cmd":"ping"}\n')
            engine.stdin.flush()
            line = engine.stdout.readline()
            trips.append(time.perf_counter() - t0)
            assert line == b'{"event":"pong"}\n', line
        engine.stdin.close()
        engine.wait(30)
    finally:
        world.close()

    print("start to ready (%d starts): median %.0f ms, min %.0f ms, max %.0f ms" % (
        len(starts), 1000 * statistics.median(starts), 1000 * min(starts), 1000 * max(starts)))
    print("ping round trip (%d pings): median %.0f us, p99 %.0f us, max %.0f us" % (
        len(trips), 1e6 * statistics.median(trips), 1e6 * percentile(trips, 99), 1e6 * max(trips)))


if __name__ == "__main__":
    main()
