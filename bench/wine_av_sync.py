#!/usr/bin/env python3
"""Benchmark: the Windows engine's A/V sync under the test Wine, its desktop track beside its
microphone's, with the Linux engine on the same rig in the same run.

The soak bench's rig (bench/soak.py): a private 1920x1080 virtual display with moving content
and the clapper's window on top, a private sound server with a tone on the desktop and one on
the microphone, the clapper flashing and beeping into both sinks every 3 s, and its probe
logging when the devices really showed each clap. Rounds alternate two recorders on that one
rig, each recording --seconds with its defaults (configure without fields):
  linux    the Linux engine of the build (build/stage);
  windows  the Windows engine of the cross-build's installation under scripts/wine/test-wine, in
           Wine's Windows 7 prefix: the screen through win-capture's GDI capture of the display,
           the desktop audio through WASAPI loopback of the default speakers (what the test
           Wine's PulseAudio driver adds), the microphone through WASAPI capture.
Each recording is scanned against the probe's log (kelvora-clap-scan), which takes the rig's
own delays out: what is left is the recorder's error, + = sound after the picture. It prints a
line per recording (claps found and the median of each track), then per recorder and track the
median and p10..p90 over the claps of all rounds, and the same for the desktop's error less the
microphone's clap by clap: where the desktop's sound lies against the microphone's, which the
picture's own offset in a recording does not move.
Usage: python3 bench/wine_av_sync.py [--build build] [--windows-build build-windows]
                                     [--seconds 60] [--rounds 2] [--keep]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording_cost as rc  # noqa: E402
import soak  # noqa: E402
import wine_run  # noqa: E402
from reference_parent import PrivateWorld  # noqa: E402

TRACKS = ((1, "mix"), (2, "microphone"), (3, "desktop"))
MIC, DESKTOP = 2, 3


def desktop_after_mic(results):
    """Per clap found on both tracks, the desktop's error less the microphone's: how much later
    the recorder puts the desktop's sound than the microphone's, whatever its picture does."""
    errors = {}
    for r in results:
        if r["event"] == "clap" and r["track"] in (MIC, DESKTOP):
            errors.setdefault(r["clap"], {})[r["track"]] = r["error_ms"]
    return [e[DESKTOP] - e[MIC] for e in errors.values() if len(e) == 2]


def record(world, recorder, exe, env, folder, seconds, session):
    """One recording by `recorder` of about `seconds`; the file as Linux sees it."""
    windows = recorder == "windows"
    run = rc.EngineRun(world, exe, folder, session, env=env,
                       engine_path=wine_run.windows_path if windows else str)
    try:
        assert run.configured.get("screen_ok"), run.configured
        run.wait(seconds)
    finally:
        stopped = run.finish()
    assert stopped.get("reason") == "ok", stopped
    return wine_run.linux_path(stopped["file"]) if windows else stopped["file"]


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--windows-build", default=os.path.join(root, "build-windows"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    missing = soak.missing_build(build)
    if missing:
        sys.exit("wine_av_sync: %s lacks %s" % (build, ", ".join(missing)))
    windows_build = os.path.abspath(args.windows_build)
    if not os.path.exists(os.path.join(windows_build, "install", "engine", "bin",
                                       "kelvora-engine.exe")):
        sys.exit("wine_av_sync: no Windows build in %s (scripts/build-windows.sh)" % windows_build)

    scratch = tempfile.mkdtemp(prefix="kelvora-wine-av-sync-")
    world = PrivateWorld(build, scratch)
    prefix_env = probe_out = None
    claps = {name: {track: [] for track, _ in TRACKS} for name in ("linux", "windows")}
    apart = {name: [] for name in ("linux", "windows")}
    try:
        world.ensure_display(use_existing=False)
        world.ensure_sound(use_existing=False)
        session = world.ensure_session_service()
        probe, probe_log, probe_out = soak.start_clapper(world, build, scratch)
        prefix_env = wine_run.wine_prefix(os.path.join(scratch, "prefix"))
        windows_exe = wine_run.install(windows_build, os.path.join(scratch, "windows-install"))
        recorders = {
            "linux": (os.path.join(build, "stage", "engine", "bin", "kelvora-engine"), {}),
            "windows": (wine_run.launcher(scratch, windows_exe),
                        wine_run.engine_env(world, prefix_env)),
        }
        print("%d rounds of %.0f s, a clap every %.0f s; load %s" % (
            args.rounds, args.seconds, soak.PERIOD_MS / 1000, soak.load()), flush=True)
        for round_no in range(args.rounds):
            order = ["linux", "windows"] if round_no % 2 == 0 else ["windows", "linux"]
            for name in order:
                folder = os.path.join(scratch, "%s-%d" % (name, round_no))
                os.makedirs(folder)
                exe, env = recorders[name]
                file = record(world, name, exe, env, folder, args.seconds, session)
                probe_out.flush()
                results = soak.scan(build, probe_log, file)
                info = next(r for r in results if r["event"] == "scan")
                found = {track: [r["error_ms"] for r in results
                                 if r["event"] == "clap" and r["track"] == track]
                         for track, _ in TRACKS}
                for track, errors in found.items():
                    claps[name][track].extend(errors)
                between = desktop_after_mic(results)
                apart[name].extend(between)
                print("round %d %-8s %3d flashes in %4d frames; median %s; desktop after the "
                      "microphone %s" % (
                          round_no + 1, name, info["file_flashes"], info["video_frames"],
                          ", ".join("%s %+.1f ms (%d)" % (track_name,
                                                         statistics.median(found[track]),
                                                         len(found[track]))
                                    if found[track] else "%s -" % track_name
                                    for track, track_name in TRACKS),
                          "%+.1f ms" % statistics.median(between) if between else "-"),
                      flush=True)
        probe.terminate()
    finally:
        if prefix_env:
            wine_run.stop_prefix(prefix_env)
        world.close()
        if probe_out:
            probe_out.close()
        if args.keep:
            print("kept %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    print("\nA/V error over all rounds (ms, + = sound after the picture)")
    print("%-8s %-20s %6s %8s %17s" % ("", "track", "claps", "median", "p10 .. p90"))
    for name in ("linux", "windows"):
        rows = [(track_name, claps[name][track]) for track, track_name in TRACKS]
        rows.append(("desktop - microphone", apart[name]))
        for row_name, values in rows:
            values = sorted(values)
            if not values:
                print("%-8s %-20s %6d  (no claps found)" % (name, row_name, 0))
                continue
            print("%-8s %-20s %6d %+8.1f %+8.1f .. %+6.1f" % (
                name, row_name, len(values), statistics.median(values),
                soak.percentile(values, 0.1), soak.percentile(values, 0.9)))


if __name__ == "__main__":
    main()
