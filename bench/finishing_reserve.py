#!/usr/bin/env python3
"""Benchmark: what finishing a recording needs on disk, the figures behind the free-space reserve.

Records moving 1080p30 content with three tones for --seconds on a private world, watching the
file grow, then stops and prints:
- the index (moov) that the stop writes, in total and per second of recording: it grows with the
  duration and must fit on the disk when the recording ends;
- the largest gap seen between the bytes handed to the file writer ("bytes" in stats) and the
  file's size on disk: media the writer still holds;
- the bytes the file grew by from the stop request to recording_stopped, and how long that took.
Usage: python3 bench/finishing_reserve.py [--build build] [--seconds 120]
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_parent import Engine, PrivateWorld  # noqa: E402
from recording_cost import bring_up_moving_world  # noqa: E402


def video_frames(path):
    """The video frames in the finished file (the last stats event is up to a second old)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip() or 0)


def top_level_atoms(path):
    atoms = {}
    with open(path, "rb") as f:
        while True:
            header = f.read(8)
            if len(header) < 8:
                break
            size, kind = struct.unpack(">I4s", header)
            if size == 1:
                size = struct.unpack(">Q", f.read(8))[0]
                f.seek(size - 16, 1)
            elif size == 0:
                break
            else:
                f.seek(size - 8, 1)
            atoms[kind.decode("latin1")] = atoms.get(kind.decode("latin1"), 0) + size
    return atoms


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--seconds", type=float, default=120.0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "stage", "engine", "bin", "kelvora-engine")

    folder = tempfile.mkdtemp(prefix="kelvora-bench-")
    world = PrivateWorld(build, folder)
    try:
        session = bring_up_moving_world(world)
        env = dict(os.environ, **world.env, XDG_DATA_HOME=os.path.join(folder, "data"))
        engine = Engine(exe, env, os.path.join(folder, "engine-stderr.txt"))
        try:
            engine.next(60)
            engine.send("configure")
            engine.next(30)
            engine.send("start", session=session, directory=os.path.join(folder, "rec"))
            started = engine.next(60)
            assert started["event"] == "recording_started", started
            path = started["file"]
            backlog = {"max": 0, "bytes": 0, "lagged": 0}

            def on_stats(event):
                if event["event"] != "stats":
                    return
                on_disk = os.path.getsize(path) if os.path.exists(path) else 0
                backlog["max"] = max(backlog["max"], event["bytes"] - on_disk)
                backlog["bytes"] = event["bytes"]
                backlog["lagged"] = event["lagged_frames"]

            end = time.monotonic() + args.seconds
            while time.monotonic() < end:
                try:
                    engine.next(max(0.05, end - time.monotonic()), on_stats)
                except TimeoutError:
                    pass
            size_at_stop = os.path.getsize(path)
            t0 = time.monotonic()
            engine.send("stop")
            engine.next(30, on_stats)
            stopped = engine.next(60, on_stats)
            stop_seconds = time.monotonic() - t0
            engine.send("quit")
            engine.proc.wait(60)
        finally:
            engine.close()
    finally:
        world.close()

    atoms = top_level_atoms(path)
    seconds = stopped["duration_ms"] / 1000.0
    moov = atoms.get("moov", 0)
    frames = video_frames(path)
    print("recording of %.1f s, stopped with %s; file %.1f MB; %d video frames (%.1f a second), "
          "%d lagged" % (seconds, stopped["reason"], os.path.getsize(path) / 1e6,
                         frames, frames / seconds, backlog["lagged"]))
    print("index (moov): %d bytes, %.0f bytes per second of recording, %.0f MB per 10 hours" % (
        moov, moov / seconds, moov / seconds * 36000 / 1e6))
    print("media rate: %.2f MB/s; largest backlog in the writer: %.2f MB" % (
        backlog["bytes"] / seconds / 1e6, backlog["max"] / 1e6))
    print("stop: %.2f s from the request to recording_stopped; the file grew %.2f MB meanwhile" % (
        stop_seconds, (os.path.getsize(path) - size_at_stop) / 1e6))


if __name__ == "__main__":
    main()
