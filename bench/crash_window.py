#!/usr/bin/env python3
"""Benchmark: how much of a recording a crash or a power cut can take, moment by moment.

The recording file is a fragmented MP4 whose fragments end at key frames (every 2 s); the engine
commits each fragment to the disk as soon as it is written (fdatasync, a few ms: see
bench/soak.py --trace-syncs). What a crash takes is therefore what has not reached a finished
fragment yet: at least the pipeline's lag (capture, encoders, interleaving), at most that lag
plus one fragment.

On a private 1920x1080 display, still and then moving (FFmpeg's testsrc2 at 30 fps), with a tone
on the desktop and one on the microphone, the engine records --seconds; the bench watches the
file every 20 ms and notes when each fragment is complete in it, then kills the engine. Each
prefix of the file that ends with a fragment is then read with ffprobe, as a recovered file
would be: its shortest track is what a crash at that moment keeps. It prints, per screen:
  lag   = time the fragment landed - what it holds: the loss just after a fragment lands;
  worst = time the next fragment landed - what this one holds: the loss just before it.
Times are from the moment the app is told the recording started.
Usage: python3 bench/crash_window.py [--build build] [--seconds 40]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_parent import Engine, PrivateWorld  # noqa: E402
from recording_cost import bring_up_moving_world  # noqa: E402

# One grey frame, then nothing: the display keeps showing it.
STILL = ["sh", "-c", "ffmpeg -nostdin -loglevel error -f lavfi -i color=c=gray:s=1920x1080 "
         "-frames:v 1 -f rawvideo -pix_fmt bgra -; exec sleep 100000"]


def bring_up_still_world(world):
    world.ensure_display(use_existing=False, content=STILL)
    world.ensure_sound(use_existing=False)
    return world.ensure_session_service()


def complete_fragments(path, state):
    """Advances over the top-level boxes complete in `path`; returns the end of each newly
    complete fragment (an mdat after a moof)."""
    ends = []
    try:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            while state["offset"] + 16 <= size:
                f.seek(state["offset"])
                header = f.read(16)
                length = int.from_bytes(header[0:4], "big")
                kind = header[4:8]
                if length == 1:
                    length = int.from_bytes(header[8:16], "big")
                if length < 8 or state["offset"] + length > size:
                    break
                state["offset"] += length
                if kind == b"mdat" and state["last"] == b"moof":
                    ends.append(state["offset"])
                state["last"] = kind
    except OSError:
        pass
    return ends


def kept_seconds(path, length, scratch):
    """The shortest track of the first `length` bytes of `path`, read as ffprobe reads it."""
    with open(path, "rb") as src, open(scratch, "wb") as dst:
        left = length
        while left:
            chunk = src.read(min(left, 1 << 22))
            if not chunk:
                break
            dst.write(chunk)
            left -= len(chunk)
    out = subprocess.run(["ffprobe", "-v", "quiet", "-show_entries",
                          "packet=stream_index,pts_time,duration_time", "-of", "csv=p=0",
                          scratch], capture_output=True, text=True).stdout
    ends = {}
    for line in out.splitlines():
        parts = line.split(",")
        try:
            stream, pts, duration = int(parts[0]), float(parts[1]), float(parts[2])
        except (ValueError, IndexError):
            continue
        ends[stream] = max(ends.get(stream, 0.0), pts + duration)
    os.unlink(scratch)
    return min(ends.values()) if len(ends) == 4 else 0.0


def watch(world, exe, folder, seconds, session):
    """Records `seconds`; when each fragment landed, and the time the engine was killed."""
    env = dict(os.environ, **world.env, XDG_DATA_HOME=os.path.join(folder, "data"))
    engine = Engine(exe, env, os.path.join(folder, "engine-stderr.txt"))
    try:
        assert engine.next(120)["event"] == "ready"
        engine.send("configure")
        engine.next(30)
        engine.send("start", session=session, directory=os.path.join(folder, "recordings"))
        started = engine.next(60)
        assert started["event"] == "recording_started", started
        t0 = time.monotonic()
        path = started["file"]
        state = {"offset": 0, "last": b""}
        landed = []
        while time.monotonic() - t0 < seconds:
            for end in complete_fragments(path, state):
                landed.append((time.monotonic() - t0, end))
            time.sleep(0.02)
        engine.proc.send_signal(signal.SIGKILL)
        killed = time.monotonic() - t0
        engine.proc.wait(30)
        return path, landed, killed
    finally:
        engine.close()


def measure(build, seconds, bring_up):
    exe = os.path.join(build, "stage", "engine", "bin", "kelvora-engine")
    folder = tempfile.mkdtemp(prefix="kelvora-bench-")
    world = PrivateWorld(build, folder)
    try:
        session = bring_up(world)
        path, landed, killed = watch(world, exe, folder, seconds, session)
    finally:
        world.close()
    kept = [kept_seconds(path, end, os.path.join(folder, "prefix.mp4")) for _, end in landed]
    times = [t for t, _ in landed] + [killed]
    lag = [times[i] - kept[i] for i in range(len(kept))]
    worst = [times[i + 1] - kept[i] for i in range(len(kept))]
    return lag, worst


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--seconds", type=float, default=40.0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    results = [(name, measure(build, args.seconds, bring_up))
               for name, bring_up in (("still", bring_up_still_world),
                                      ("moving", bring_up_moving_world))]
    print("1080p30, %.0f s each, %d cores; seconds a crash takes" % (args.seconds, os.cpu_count()))
    print("%-8s %10s %24s %24s" % ("screen", "fragments", "lag min / median / max",
                                   "worst median / max"))
    for name, (lag, worst) in results:
        if not lag:
            print("%-8s %10d" % (name, 0))
            continue
        print("%-8s %10d %10.2f / %5.2f / %5.2f %16.2f / %5.2f" % (
            name, len(lag), min(lag), statistics.median(lag), max(lag),
            statistics.median(worst), max(worst)))


if __name__ == "__main__":
    main()
