#!/usr/bin/env python3
"""Benchmark: what recording the screen costs on a Wayland desktop (the ScreenCast portal's
PipeWire stream) beside an X11 one (the X screen capture), on the same moving content.

Both desktops run here, headless and without a GPU: Xvfb, and the Wayland tests' desktop (sway
with pixman and XWayland, PipeWire, WirePlumber, pipewire-pulse, the portal and its wlroots
back-end; `kelvora-test-wayland-world`). The content is the recording-cost bench's: 30 testsrc2
frames rendered in advance and shown in turn at 30 fps by an X client (on Wayland through
XWayland, where sway composites it like any window). Each desktop has a tone on the desktop
audio and one on the microphone and a local session service. Rounds alternate the desktops;
each recording runs a warm-up before it is measured. Printed per desktop, medians: the engine's
cores, the desktop's own cores meanwhile (Xvfb; or sway, XWayland, PipeWire, the portal),
lagged frames, distinct frames per second in the file (mpdecimate) and the engine's CPU per
distinct frame, then the Wayland engine against the X11 one. `--engines NAME=PATH,...` puts
installed engines side by side (each on both desktops, in alternating order), for example one
whose libobs leaves out a patch.
Usage: python3 bench/wayland_cost.py [--build build] [--seconds 15] [--rounds 2]
                                     [--size 1920x1080] [--cpus N] [--no-xwayland]
                                     [--engines NAME=PATH,...]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording_cost as rc  # noqa: E402
from reference_parent import PrivateWorld  # noqa: E402


class WaylandWorld:
    """The Wayland tests' desktop with the moving content on it; `env` as PrivateWorld's."""

    def __init__(self, build, size, xwayland):
        self.program = subprocess.Popen(
            [os.path.join(build, "tests", "world_program", "kelvora-test-wayland-world"),
             "--screen", size], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.program.stdout.readline()
        if not line:
            raise RuntimeError("the Wayland desktop did not come up")
        settings = json.loads(line)
        # Each recording gets a data folder of its own (EngineRun sets it).
        self.env = {k: v for k, v in settings["env"].items() if k != "XDG_DATA_HOME"}
        self.desktop_pids = settings["pids"]
        display = {"DISPLAY": self.env["DISPLAY"], "XAUTHORITY": self.env["XAUTHORITY"]}
        if not xwayland:
            # libobs renders on Wayland's EGL; the content still comes from an X client.
            del self.env["DISPLAY"]
        frames = subprocess.Popen(rc.testsrc(size, "-f", "rawvideo", "-pix_fmt", "bgra", "-"),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.content = frames
        self.pattern = subprocess.Popen(
            [os.path.join(build, "tools", "kelvora-moving-pattern"), "--stdin", size,
             "--loop", str(rc.LOOP)], stdin=frames.stdout, env=dict(os.environ, **display),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        frames.stdout.close()
        frames.wait(300)
        time.sleep(1.0)

    def desktop_cpu(self):
        return sum(rc.cpu_seconds(pid) for pid in self.desktop_pids)

    def close(self):
        self.pattern.terminate()
        self.pattern.wait(10)
        self.program.stdin.close()
        self.program.wait(30)


def record(world, exe, folder, seconds, session, desktop_cpu):
    """One recording: the engine's cores, the desktop's, lagged frames, distinct frames/s."""
    run = rc.EngineRun(world, exe, folder, session)
    try:
        assert run.configured.get("screen_ok"), run.configured
        run.wait(rc.WARM_UP)
        first = dict(run.last)
        desktop0 = desktop_cpu()
        cpu0, t0 = rc.cpu_seconds(run.engine.proc.pid), time.monotonic()
        run.wait(seconds)
        wall = time.monotonic() - t0
        cores = (rc.cpu_seconds(run.engine.proc.pid) - cpu0) / wall
        desktop = (desktop_cpu() - desktop0) / wall
        last = dict(run.last)
    finally:
        stopped = run.finish()
    return {"cores": cores, "desktop": desktop,
            "lagged": last.get("lagged_frames", 0) - first.get("lagged_frames", 0),
            "distinct_fps": rc.distinct_fps(stopped["file"], rc.WARM_UP + 1.0)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--cpus", type=int, default=0)
    parser.add_argument("--no-xwayland", action="store_true",
                        help="libobs on Wayland's EGL instead of XWayland's display")
    parser.add_argument("--engines", default="",
                        help="NAME=PATH,...: engines side by side (default: the build's)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    engines = [e.split("=", 1) for e in args.engines.split(",") if e] or [
        ("engine", os.path.join(build, "stage", "engine", "bin", "kelvora-engine"))]
    rc.use_first_cpus(args.cpus)

    with tempfile.TemporaryDirectory(prefix="kelvora-wayland-bench-") as scratch:
        x11 = PrivateWorld(build, scratch)
        wayland = None
        try:
            x11_session = rc.bring_up_moving_world(x11, args.size)
            x11_cpu = lambda: rc.cpu_seconds(x11.display_server.pid)  # noqa: E731
            wayland = WaylandWorld(build, args.size, not args.no_xwayland)
            desktops = [("X11", x11, x11_session, x11_cpu),
                        ("Wayland", wayland, "valid-session", wayland.desktop_cpu)]
            runs = [(desktop, engine) for desktop in desktops for engine in engines]
            results = {(d[0], e[0]): [] for d, e in runs}
            for round_no in range(args.rounds):
                order = runs if round_no % 2 == 0 else list(reversed(runs))
                for (name, world, session, desktop_cpu), (engine, exe) in order:
                    folder = os.path.join(scratch, "%s-%s-%d" % (name, engine, round_no))
                    os.makedirs(folder)
                    r = record(world, exe, folder, args.seconds, session, desktop_cpu)
                    print("round %d %-8s %-12s %s" % (round_no + 1, name, engine, json.dumps(
                        {k: round(v, 3) for k, v in r.items()})), flush=True)
                    results[(name, engine)].append(r)
        finally:
            if wayland:
                wayland.close()
            x11.close()

    print("\nmedians of %d rounds of %.0f s, %s moving content%s:" % (
        args.rounds, args.seconds, args.size,
        ", libobs on Wayland's EGL" if args.no_xwayland else ""))
    print("%-8s %-12s %8s %9s %8s %11s %16s" % ("", "", "cores", "desktop", "lagged",
                                                "distinct/s", "core-s/distinct"))
    med = {}
    for key in results:
        med[key] = {k: statistics.median(r[k] for r in results[key])
                    for k in ("cores", "desktop", "lagged", "distinct_fps")}
        m = med[key]
        print("%-8s %-12s %8.2f %9.2f %8.0f %11.1f %16.4f" % (
            key[0], key[1], m["cores"], m["desktop"], m["lagged"], m["distinct_fps"],
            m["cores"] / max(m["distinct_fps"], 1e-9)))
    for engine, _ in engines:
        wl, x = med[("Wayland", engine)], med[("X11", engine)]
        print("%s, Wayland against X11: %.2fx the engine's CPU (target <= 1.1), %.1f distinct "
              "frames a second (target >= 29)" % (engine, wl["cores"] / max(x["cores"], 1e-9),
                                                   wl["distinct_fps"]))


if __name__ == "__main__":
    main()
