#!/usr/bin/env python3
"""Benchmark: the sound that device changes cost a recording, per scenario and per track.

Runs the scenarios of tests/e2e/sound_gaps.cc (the table that sound_gaps_e2e_test holds to loose
bounds) through build/tests/kelvora-sound-gaps: each a recording in a private world where every
device plays its own pure tone (desktop 600 Hz, microphone 1000 Hz, second speaker 1400 Hz,
second microphone 1800 Hz), the change made two seconds in, each track of the file demodulated
tone by tone in 20 ms blocks. Per scenario and track it prints, over the rounds (median and
worst):
  first  ms from the first video frame until every capture of the track sounds (the tones play
         before the engine is configured, and the recording starts right after `configure`);
  lost   ms of blocks in which a capture of the track is silent after that, the time its device
         was unplugged excepted (a block counts as silent when its tone is 20 dB or more below
         the tone's level: the figures are whole blocks, and a gap shorter than a block mostly
         does not show);
  wrong  ms of blocks that carry another device's tone;
  heard  ms from the change (or the device's return) until the new device's tone shows, timed
         from when the app was told that the recording started (within a video frame of the
         file's start) and rounded down to a block; "-" where the track hears no new device.
A track marked * is touched by the change; the others should lose nothing.

With NAME=EXECUTABLE arguments it runs those engines side by side, in alternating order every
round (bench/pulse_trees.sh makes the engine as shipped and one with the sound module as it was
before the device patches); without, the staged engine of --build.

With --windows it runs the Windows engine's scenarios (tests/wine/wine_sound_gaps.cc) with the
cross-built engine under the test Wine, each round in a Wine prefix of its own; NAME=FOLDER
arguments then name Windows installations (the folder holding engine/ and core/, as
build-windows/install), without them the cross-build's. Recordings start once the levels report
both devices (Wine's capture starts 0.9 to 1.4 s late), so "first" says nothing there.
Usage: python3 bench/sound_gaps.py [--build build] [--rounds 5] [--only TEXT] [--windows]
       [NAME=EXECUTABLE|NAME=FOLDER ...]
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import time


def run_round(program, engine, only, windows):
    args = [program, "--rounds", "1"]
    if engine:
        args += ["--engine", engine]
    if only:
        args += ["--only", only]
    if windows:
        args.append("--windows")
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def cell(values, worst):
    if not values:
        return "-"
    return "%.0f/%.0f" % (statistics.median(values), worst(values))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("engines", nargs="*", metavar="NAME=EXECUTABLE")
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "tests", "kelvora-sound-gaps")
    engines = [tuple(e.split("=", 1)) for e in args.engines] or [("staged", "")]

    commit = subprocess.run(["git", "-C", root, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    print("%s, %s, %d CPUs, commit %s" % (time.strftime("%Y-%m-%d %H:%M"), platform.node(),
                                          os.cpu_count(), commit))
    print("python3 bench/sound_gaps.py " + " ".join(sys.argv[1:]))

    # results[engine][scenario][track] = list of per-round figure dicts
    results = {name: {} for name, _ in engines}
    failures = []
    for r in range(args.rounds):
        order = engines if r % 2 == 0 else list(reversed(engines))
        for name, exe in order:
            for run in run_round(program, exe, args.only, args.windows):
                if run["error"] or run["error_events"] or run["stop_reason"] != "ok":
                    failures.append((name, run["scenario"], run["error"], run["error_events"],
                                     run["stop_reason"]))
                per_track = results[name].setdefault(run["scenario"], {})
                for t in run["tracks"]:
                    per_track.setdefault(t["track"], []).append(t)
        print("round %d of %d done" % (r + 1, args.rounds), file=sys.stderr)

    print("\nmedian/worst over %d rounds, ms" % args.rounds)
    header = "%-52s %-8s %-11s %9s %9s %9s %9s" % ("scenario", "engine", "track", "first",
                                                   "lost", "wrong", "heard")
    print(header)
    print("-" * len(header))
    scenarios = list(results[engines[0][0]].keys())
    for scenario in scenarios:
        for name, _ in engines:
            for track, runs in results[name].get(scenario, {}).items():
                first = [f["first_sound_ms"] for f in runs]
                never = sum(1 for v in first if v < 0)
                heard = [f["heard_ms"] for f in runs if f["heard_ms"] >= 0]
                misses = sum(1 for f in runs if f["heard_ms"] < 0)
                heard_cell = cell(heard, max) if heard or not runs[0]["touched"] else "never"
                if heard and misses and runs[0]["touched"]:
                    heard_cell += " (%d never)" % misses
                first_cell = cell([v for v in first if v >= 0], max) + (
                    " (%d never)" % never if never else "")
                print("%-52s %-8s %-11s %9s %9s %9s %9s" % (
                    scenario, name, track + ("*" if runs[0]["touched"] else ""), first_cell,
                    cell([f["lost_ms"] for f in runs], max), cell([f["wrong_ms"] for f in runs], max),
                    heard_cell))
    for f in failures:
        print("failed: %s / %s: %s %s stop %s" % f)


if __name__ == "__main__":
    main()
