#!/usr/bin/env python3
"""Benchmark: engine builds side by side on the same moving content at 30 fps.

Each named engine executable records --seconds in turn, --rounds times, in one private world
(FFmpeg's testsrc2 pattern on a virtual display of --size, 1920x1080 unless asked, a tone on the
desktop and one on the microphone). The order alternates every round, so a slow spell of the
machine hits every engine alike; all run at the priority the engine gives itself, on the first
--cpus CPUs (0, the default, for all). Per engine it prints the time from start to `ready`, CPU
seconds per recorded second (the process and its children over the recording, after its first
seconds), peak resident memory, lagged and dropped frames, the distinct frames per second in
its file and the host's steal time meanwhile (a virtual machine's CPU time that went to other
machines, under which frames come late whatever the engine), as the median over the rounds.

Examples: the engine on libobs 32.2.2 against the same sources on libobs 30.2.3
(bench/generation_trees.sh makes those), with and without the patches that commit every
fragment to disk (bench/unsynced_tree.sh), or with and without libobs's own RGB to NV12 scaler
(bench/converter_trees.sh).
Usage: python3 bench/engine_variants.py [--seconds 60] [--rounds 3] [--size WxH] [--cpus N]
                                        NAME=EXECUTABLE ...
"""

import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_parent import PrivateWorld  # noqa: E402
from recording_cost import (WARM_UP, bench_engine, bring_up_moving_world,  # noqa: E402
                            distinct_fps, use_first_cpus)


def run_once(world, exe, folder, seconds, session):
    r = bench_engine(world, exe, folder, seconds, session)
    assert r["stopped"].get("reason") == "ok", r["stopped"]
    r["distinct_fps"] = distinct_fps(r["file"], WARM_UP)
    os.remove(r["file"])
    r["lagged_pct"] = 100.0 * r["lagged"] / max(1, r["rendered"])
    return r


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"),
                        help="for the world's tools (session service)")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--cpus", type=int, default=0)
    parser.add_argument("engines", nargs="+", metavar="NAME=EXECUTABLE")
    args = parser.parse_args()
    use_first_cpus(args.cpus)
    engines = [e.split("=", 1) for e in args.engines]
    for name, exe in engines:
        if not os.access(exe, os.X_OK):
            sys.exit("%s: no engine at %s" % (name, exe))

    folder = tempfile.mkdtemp(prefix="kelvora-variants-")
    world = PrivateWorld(os.path.abspath(args.build), folder)
    results = {name: [] for name, _ in engines}
    try:
        session = bring_up_moving_world(world, args.size)
        for round_ in range(args.rounds):
            order = engines if round_ % 2 == 0 else list(reversed(engines))
            for name, exe in order:
                r = run_once(world, exe, folder, args.seconds, session)
                results[name].append(r)
                print("round %d %-10s ready %.2f s, CPU %.2f s/s, peak RSS %.0f MB, lagged %.1f %%, "
                      "dropped %d, distinct %.1f frames/s, steal %.1f %%" % (
                          round_ + 1, name, r["ready_s"], r["cores"], r["rss_mb"],
                          r["lagged_pct"], r["dropped"], r["distinct_fps"], 100 * r["steal"]),
                      flush=True)
    finally:
        world.close()

    print("\n%s moving content at 30 fps, %.0f s per recording, %d rounds, %d cores; medians" % (
        args.size, args.seconds, args.rounds, len(os.sched_getaffinity(0))))
    print("%-12s %10s %10s %12s %10s %8s %11s %8s" % ("", "ready s", "CPU s/s", "peak RSS MB",
                                                      "lagged %", "dropped", "distinct/s",
                                                      "steal %"))
    for name, _ in engines:
        rs = results[name]
        med = {k: statistics.median(r[k] for r in rs)
               for k in ("ready_s", "cores", "rss_mb", "lagged_pct", "dropped", "distinct_fps",
                         "steal")}
        print("%-12s %10.2f %10.2f %12.0f %10.1f %8.0f %11.1f %8.1f" % (
            name, med["ready_s"], med["cores"], med["rss_mb"], med["lagged_pct"], med["dropped"],
            med["distinct_fps"], 100 * med["steal"]))


if __name__ == "__main__":
    main()
