#!/usr/bin/env python3
"""Benchmark: what a 1080p30 recording of moving content costs, next to libobs alone and to
ffmpeg doing the same.

A private 1920x1080 virtual display shows FFmpeg's testsrc2 pattern at 30 fps, a private sound
server carries a tone on the desktop and one on the microphone. In turn, each for N seconds and
all at the priority the engine gives itself:
  - the engine (x264 veryfast CRF 23, keyframe every 2 s, three AAC tracks), which converts
    frames to NV12 wherever it chose to (on the CPU under a software renderer);
  - the bare libobs pipeline with the same settings (build/tools/kelvora-bare-pipeline), once
    converting on the GPU and once on the CPU;
  - ffmpeg on the same display and sound server with the same settings (x11grab and pulse,
    libx264 veryfast CRF 23, -g 60, three AAC tracks).
For each it prints CPU seconds per recorded second (the process and its children over the
recording), peak resident memory, frames, lagged and dropped frames, and the distinct frames per
second in the file: the frames that ffmpeg's mpdecimate filter keeps, the others repeating the
frame before them. --rounds repeats the whole turn, alternating its order.
Usage: python3 bench/recording_cost.py [--build build] [--seconds 30] [--rounds 1]
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from reference_parent import Engine, PrivateWorld  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def tree(pid):
    """The pid and all its descendants."""
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def cpu_seconds(pid):
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / TICKS


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def at_engine_priority():
    """For preexec_fn: the niceness the engine gives itself (-5, which needs root; otherwise
    nothing changes, as for the engine)."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -5)
    except OSError:
        pass


def distinct_fps(path):
    """Frames per second of `path` that are not repeats of the frame before (mpdecimate)."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v",
                          "-vf", "mpdecimate", "-f", "null", "-", "-progress", "pipe:1"],
                         capture_output=True, text=True, check=True).stdout
    frames = [int(v) for k, v in re.findall(r"^(frame)=(\d+)$", out, re.M)]
    duration = float(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "format=duration",
         "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout)
    return frames[-1] / duration if frames and duration > 0 else 0.0


def bring_up_moving_world(world):
    """FFmpeg's testsrc2 at 1080p30 on a private display, a private sound server with a tone on
    the desktop and one on the microphone, and a session service; returns the session token."""
    testsrc = ["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
               "testsrc2=size=1920x1080:rate=30", "-f", "rawvideo", "-pix_fmt", "bgra", "-"]
    world.ensure_display(use_existing=False, content=testsrc)
    world.ensure_sound(use_existing=False)
    return world.ensure_session_service()


def bench_engine(world, exe, folder, seconds, session):
    """Records `seconds` with a fresh engine; what it cost, its reports and how it ended."""
    env = dict(os.environ, **world.env, XDG_DATA_HOME=os.path.join(folder, "data"))
    spawned = time.monotonic()
    engine = Engine(exe, env, os.path.join(folder, "engine-stderr.txt"))
    try:
        ready = engine.next(120)
        assert ready["event"] == "ready", ready
        ready_s = time.monotonic() - spawned
        engine.send("configure")
        engine.next(30)
        engine.send("start", session=session, directory=os.path.join(folder, "engine"))
        started = engine.next(60)
        assert started["event"] == "recording_started", started
        last = {}

        def keep(event):
            if event["event"] == "stats":
                last.update(event)

        cpu0, t0 = cpu_seconds(engine.proc.pid), time.monotonic()
        end = t0 + seconds
        while time.monotonic() < end:
            try:
                engine.next(max(0.05, end - time.monotonic()), keep)
            except TimeoutError:
                pass
        cpu = cpu_seconds(engine.proc.pid) - cpu0
        wall = time.monotonic() - t0
        rss = peak_rss_mb(engine.proc.pid)
        engine.send("stop")
        engine.next(30, keep)
        stopped = engine.next(60, keep)
        engine.send("quit")
        engine.proc.wait(60)
        return {"cpu_per_s": cpu / wall, "rss_mb": rss, "lagged": last.get("lagged_frames", 0),
                "dropped": last.get("dropped_frames", 0), "frames": last.get("frames", 0),
                "rendered": last.get("rendered_frames", 0), "ready_s": ready_s,
                "stopped": stopped}
    finally:
        engine.close()


def bench_bare(world, build, folder, seconds, conversion):
    """Records `seconds` with the bare libobs pipeline converting on the `conversion` side."""
    env = dict(os.environ, **world.env)
    out = os.path.join(folder, "bare-%s.mp4" % conversion)
    # It records a little longer than it is measured, so the stop falls outside the measure.
    bare = subprocess.Popen([os.path.join(build, "tools", "kelvora-bare-pipeline"),
                             os.path.join(build, "stage"), str(seconds + 1.0), out, conversion],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True,
                            preexec_fn=at_engine_priority)
    assert json.loads(bare.stdout.readline()).get("started"), "the bare pipeline did not start"
    cpu0, t0 = cpu_seconds(bare.pid), time.monotonic()
    time.sleep(seconds)
    cpu = cpu_seconds(bare.pid) - cpu0
    wall = time.monotonic() - t0
    rss = peak_rss_mb(bare.pid)
    counters = json.loads(bare.stdout.readline())
    bare.wait(60)
    return {"cpu_per_s": cpu / wall, "rss_mb": rss, "lagged": counters["lagged"],
            "dropped": counters["dropped"], "frames": counters["frames"],
            "rendered": counters["rendered"], "file": out}


def bench_ffmpeg(world, folder, seconds):
    env = dict(os.environ, **world.env)
    out = os.path.join(folder, "ffmpeg.mp4")
    args = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-stats_period", "1", "-progress",
            "pipe:1",
            "-thread_queue_size", "64", "-f", "x11grab", "-framerate", "30",
            "-video_size", "1920x1080", "-i", world.env["DISPLAY"],
            "-thread_queue_size", "512", "-f", "pulse", "-i", "demo_desktop.monitor",
            "-thread_queue_size", "512", "-f", "pulse", "-i", "demo_mic",
            "-filter_complex", "[1:a][2:a]amix=inputs=2:normalize=0[mix]",
            "-map", "0:v", "-map", "[mix]", "-map", "2:a", "-map", "1:a",
            "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "60",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", "-ar", "48000", "-ac", "2",
            out]
    ff = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                          text=True, preexec_fn=at_engine_priority)
    progress = {}
    time.sleep(1.0)  # let it reach its steady state, as the engine does after start
    cpu0, t0 = cpu_seconds(ff.pid), time.monotonic()
    time.sleep(seconds)
    cpu = cpu_seconds(ff.pid) - cpu0
    wall = time.monotonic() - t0
    rss = peak_rss_mb(ff.pid)
    ff.send_signal(2)  # SIGINT: ffmpeg finishes the file
    output, _ = ff.communicate(timeout=60)
    for line in output.splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            progress[k.strip()] = v.strip()
    return {"cpu_per_s": cpu / wall, "rss_mb": rss, "lagged": int(progress.get("dup_frames", 0)),
            "dropped": int(progress.get("drop_frames", 0)),
            "frames": int(progress.get("frame", 0)), "file": out}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "stage", "engine", "bin", "kelvora-engine")

    folder = tempfile.mkdtemp(prefix="kelvora-bench-")
    world = PrivateWorld(build, folder)
    runs = [
        ("kelvora-engine", lambda s: bench_engine(world, exe, folder, args.seconds, s)),
        ("bare, GPU conv.", lambda s: bench_bare(world, build, folder, args.seconds, "gpu")),
        ("bare, CPU conv.", lambda s: bench_bare(world, build, folder, args.seconds, "cpu")),
        ("ffmpeg", lambda s: bench_ffmpeg(world, folder, args.seconds)),
    ]
    results = {name: [] for name, _ in runs}
    try:
        session = bring_up_moving_world(world)
        for round_ in range(args.rounds):
            for name, run in (runs if round_ % 2 == 0 else list(reversed(runs))):
                r = run(session)
                r["file"] = r.get("file") or r["stopped"]["file"]
                r["distinct_fps"] = distinct_fps(r["file"])
                os.remove(r["file"])
                results[name].append(r)
                print("round %d %-16s CPU %.2f s/s, distinct %.1f frames/s, lagged %d" % (
                    round_ + 1, name, r["cpu_per_s"], r["distinct_fps"], r["lagged"]),
                    flush=True)
    finally:
        world.close()

    print("\n1080p30 moving content, %.0f s each, %d rounds, %d cores; medians" % (
        args.seconds, args.rounds, os.cpu_count()))
    keys = ("cpu_per_s", "rss_mb", "frames", "lagged", "dropped", "distinct_fps")
    print("%-16s %10s %12s %8s %8s %8s %12s" % ("", "CPU s / s", "peak RSS MB", "frames",
                                               "lagged", "dropped", "distinct/s"))
    med = {name: {k: statistics.median(r[k] for r in rs) for k in keys}
           for name, rs in results.items()}
    for name, m in med.items():
        print("%-16s %10.2f %12.0f %8d %8d %8d %12.1f" % (name, m["cpu_per_s"], m["rss_mb"],
                                                         m["frames"], m["lagged"], m["dropped"],
                                                         m["distinct_fps"]))
    engine, ffmpeg = med["kelvora-engine"], med["ffmpeg"]
    print("engine / ffmpeg: CPU %.2fx, memory %.2fx, distinct frames %.2fx" % (
        engine["cpu_per_s"] / max(ffmpeg["cpu_per_s"], 1e-9),
        engine["rss_mb"] / max(ffmpeg["rss_mb"], 1e-9),
        engine["distinct_fps"] / max(ffmpeg["distinct_fps"], 1e-9)))
    print("(ffmpeg's lagged column is its duplicated frames, its dropped column its dropped ones)")


if __name__ == "__main__":
    main()
