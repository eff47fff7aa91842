#!/usr/bin/env python3
"""Benchmark: what the Windows engine's CPU path costs under Wine when the screen capture is DXGI
desktop duplication, with two cross-builds side by side (for example one built with
KELVORA_LIBOBS_LEAVE_OUT="0025", whose duplicator's texture is drawn and read back every frame,
and one with every patch, whose image is read back and converted without drawing it).

Wine's own duplication is a stub, so each installation carries the fake one of the tests
(tests/fakes/fake_desktop_duplication.cc, in the place of obs-qsv11), in a Wine prefix of the
bench's own that reports Windows 10. The content is the recording-cost bench's: 30 testsrc2
frames rendered in advance, shown in turn at 30 fps on a private 1920x1080 display, with a
private sound server and session service. Conversion is forced onto the CPU
(KELVORA_VIDEO_CONVERSION=cpu): Wine's adapter is no software renderer, though it renders on
the CPU (wined3d on Mesa's llvmpipe), which costs more than WARP. Rounds alternate the builds;
figures are medians: the engine's cores (the Wine process and its children; the wineserver's
beside it), frames rendered and lagged after the warm-up, distinct frames per second in the
file (mpdecimate), and CPU per distinct frame.
Usage: python3 bench/wine_cpu_frames.py --builds NAME=DIR,NAME=DIR [--build build]
                                        [--seconds 20] [--rounds 2] [--cpus N]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording_cost as rc  # noqa: E402
import wine_run  # noqa: E402
from reference_parent import PrivateWorld  # noqa: E402

def wineserver_pid(prefix):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                if not f.read().strip().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            pass
    return None


def record(world, exe, prefix_env, folder, seconds, session):
    """One recording on the CPU path: its cost, counters and file."""
    launcher = wine_run.launcher(folder, exe)
    env = dict(wine_run.engine_env(world, prefix_env), KELVORA_VIDEO_CONVERSION="cpu")
    # Desktop duplication has no default monitor.
    run = rc.EngineRun(world, launcher, folder, session, env=env, listed_monitor=True,
                       engine_path=wine_run.windows_path)
    try:
        assert run.configured.get("screen_ok"), run.configured
        server = wineserver_pid(prefix_env["WINEPREFIX"])
        run.wait(rc.WARM_UP)
        first = dict(run.last)  # the counters as the measure begins
        server0 = rc.cpu_seconds(server) if server else 0.0
        cpu0, t0 = rc.cpu_seconds(run.engine.proc.pid), time.monotonic()
        run.wait(seconds)
        wall = time.monotonic() - t0
        cores = (rc.cpu_seconds(run.engine.proc.pid) - cpu0) / wall
        server_cores = (rc.cpu_seconds(server) - server0) / wall if server else 0.0
        last = dict(run.last)
    finally:
        stopped = run.finish()
    file = os.path.join(folder, "engine", stopped["file"].rsplit("\\", 1)[-1])
    # Frames rendered per second of the recording's own clock, between two of its reports.
    span = max(last.get("rendered_frames", 0) - first.get("rendered_frames", 0), 0)
    span_s = (last.get("duration_ms", 0) - first.get("duration_ms", 0)) / 1000.0
    return {"cores": cores, "wineserver": server_cores,
            "rendered": span / span_s if span_s > 0 else 0.0,
            "lagged": last.get("lagged_frames", 0) - first.get("lagged_frames", 0),
            "distinct_fps": rc.distinct_fps(file, rc.WARM_UP + 1.0), "file": file}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--builds", required=True,
                        help="NAME=DIR,NAME=DIR: Windows cross-builds (scripts/build-windows.sh)")
    parser.add_argument("--build", default="build", help="the Linux build (tools, session service)")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cpus", type=int, default=0)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds.split(",")]
    rc.use_first_cpus(args.cpus)

    with tempfile.TemporaryDirectory(prefix="kelvora-wine-bench-") as scratch:
        world = PrivateWorld(os.path.abspath(args.build), scratch)
        prefix_env = None
        try:
            session = rc.bring_up_moving_world(world)
            prefix_env = wine_run.wine_prefix(os.path.join(scratch, "prefix"), windows10=True)
            exes = {name: wine_run.install(path, os.path.join(scratch, name), fake_duplication=True)
                    for name, path in builds}
            results = {name: [] for name, _ in builds}
            for round_no in range(args.rounds):
                order = builds if round_no % 2 == 0 else list(reversed(builds))
                for name, _ in order:
                    folder = os.path.join(scratch, "%s-%d" % (name, round_no))
                    os.makedirs(folder)
                    r = record(world, exes[name], prefix_env, folder, args.seconds, session)
                    print("round %d %-12s %s" % (round_no + 1, name, json.dumps(
                        {k: round(v, 3) for k, v in r.items() if k != "file"})), flush=True)
                    results[name].append(r)
        finally:
            if prefix_env:
                wine_run.stop_prefix(prefix_env)
            world.close()

    print("\nmedians of %d rounds of %.0f s, 1920x1080 on the CPU path, desktop duplication "
          "(fake) under Wine:" % (args.rounds, args.seconds))
    print("%-12s %8s %11s %10s %9s %11s %16s" % ("", "cores", "wineserver", "rendered/s",
                                                "lagged", "distinct/s", "core-s/distinct"))
    for name, _ in builds:
        med = {k: statistics.median(r[k] for r in results[name])
               for k in ("cores", "wineserver", "rendered", "lagged", "distinct_fps")}
        print("%-12s %8.2f %11.2f %10.1f %9.0f %11.1f %16.3f" % (
            name, med["cores"], med["wineserver"], med["rendered"], med["lagged"],
            med["distinct_fps"], med["cores"] / max(med["distinct_fps"], 1e-9)))


if __name__ == "__main__":
    main()
