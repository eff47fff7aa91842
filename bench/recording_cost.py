#!/usr/bin/env python3
"""Benchmark: what a recording of moving content costs without a GPU, at 1920x1080, 2560x1440
and 3840x2160 (recorded at 2560x1440), next to libobs alone, ffmpeg, and libx264 alone.

For each monitor size, a private virtual display of that size shows FFmpeg's testsrc2 pattern at
30 fps: LOOP frames rendered in advance and shown in turn from shared memory
(kelvora-moving-pattern --loop), so making the content costs next to nothing even at 4K. A
private sound server carries a tone on the desktop and one on the microphone. In turn, each for
N seconds and all at the priority the engine gives itself:
  - the engine (x264 veryfast CRF 23, keyframe every 2 s, three AAC tracks), converting frames
    wherever it chose to (on the CPU, straight from the captured image, under a software
    renderer);
  - the bare libobs pipeline with the same settings (build/tools/kelvora-bare-pipeline),
    converting on the CPU, and (--gpu-path) on the GPU;
  - ffmpeg on the same display and sound server with the same settings (x11grab and pulse,
    scaled to the engine's output size, libx264 veryfast CRF 23, -g 60, three AAC tracks);
  - the same ffmpeg asking PulseAudio for 20 ms packets (-fragment_size): by default the server
    sends about two seconds at once, and beside two such inputs x11grab grabs in bursts;
  - the floor: libx264 alone (ffmpeg reading the same LOOP frames, already in NV12 at the output
    size, at 30 fps) with the same settings: what encoding every frame costs and no more;
  - libx264 alone on the first of those frames over and over: what a frame that repeats the one
    before costs (a still screen, or a recorder that falls behind and repeats frames).
Each runs WARM_UP seconds before it is measured. For each it prints cores (CPU seconds per
second, the process and its children), peak resident memory, lagged and dropped frames, distinct
frames per second in the file after the warm-up (those that ffmpeg's mpdecimate keeps) and CPU
seconds per distinct frame, also as a multiple of the floor's, and how much of the time each
recorder ran its file covers (one that falls behind loses the end), and the display server's
cores meanwhile (painting the content, and answering a recorder's captures), and the share of
the CPUs' time that a virtual machine's host took for others meanwhile (steal: captures come late
and frames repeat, whatever the recorder); then the engine against each ffmpeg and the targets.
--rounds repeats each size's turn, alternating its order; figures are medians. --profile then
records the engine once more per size under `perf record` (package linux-perf) and prints where
its CPU goes, by library and by thread.
--cpus N runs the bench and everything it starts (display, sound server, recorders) on the
machine's first N CPUs, as on a smaller machine (default 0: all of them).
Usage: python3 bench/recording_cost.py [--build build] [--seconds 30] [--rounds 1] [--cpus N]
                                       [--sizes 1080p,1440p,2160p] [--gpu-path] [--profile]
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import shutil
import tempfile
import threading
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


def use_first_cpus(count):
    """This process, and every process it starts from here on, runs on the first `count` CPUs
    it may use (all of them for 0)."""
    allowed = sorted(os.sched_getaffinity(0))
    if 0 < count < len(allowed):
        os.sched_setaffinity(0, allowed[:count])


def at_engine_priority():
    """For preexec_fn: the niceness the engine gives itself (-5, which needs root; otherwise
    nothing changes, as for the engine)."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -5)
    except OSError:
        pass


def file_seconds(path):
    """The length of `path`'s container, in seconds."""
    return float(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "format=duration",
         "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout)


def distinct_fps(path, skip):
    """Frames per second of `path`, after its first `skip` seconds, that are not repeats of the
    frame before (mpdecimate)."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", str(skip), "-i", path,
                          "-map", "0:v", "-vf", "mpdecimate", "-f", "null", "-", "-progress",
                          "pipe:1"], capture_output=True, text=True, check=True).stdout
    frames = [int(v) for k, v in re.findall(r"^(frame)=(\d+)$", out, re.M)]
    duration = file_seconds(path) - skip
    return frames[-1] / duration if frames and duration > 0 else 0.0


# Monitor size -> the engine's output size for it (at most 2560x1440, aspect kept).
SIZES = {"1080p": ("1920x1080", "1920x1080"), "1440p": ("2560x1440", "2560x1440"),
         "2160p": ("3840x2160", "2560x1440")}
FFMPEG_SMALL = "ffmpeg, 20 ms sound"  # with small sound packets
STILL = "libx264, one frame"  # the floor's first frame repeated
LOOP = 30  # frames of content rendered in advance: one second of testsrc2, all distinct


def testsrc(size, *output):
    return ["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc2=size=%s:rate=30" % size, "-frames:v", str(LOOP), *output]


def bring_up_moving_world(world, size="1920x1080"):
    """testsrc2 at 30 fps on a private display of `size`, a private sound server with a tone on
    the desktop and one on the microphone, and a session service; returns the session token."""
    world.ensure_display(use_existing=False, size=size,
                         content=testsrc(size, "-f", "rawvideo", "-pix_fmt", "bgra", "-"),
                         pattern_args=("--loop", str(LOOP)))
    world.ensure_sound(use_existing=False)
    session = world.ensure_session_service()
    # The frames are rendered in advance; nothing measured may share the machine with that.
    world.content.wait(300)
    time.sleep(1.0)
    return session


# Every recorder runs this long before it is measured, and the frames of these first seconds
# are not counted: ffmpeg takes a few seconds to capture at its steady rate.
WARM_UP = 3.0


# The display server's process id once the display is up: each measure also reads its CPU,
# which paints the content and answers the recorder's captures.
DISPLAY_SERVER = {"pid": None}


def cpu_times():
    """The kernel's time counters (user, nice, system, idle, ...) of each CPU this process may
    run on, summed."""
    allowed = {"cpu%d" % c for c in os.sched_getaffinity(0)}
    total = None
    with open("/proc/stat") as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] in allowed:
                values = [int(v) for v in fields[1:9]]
                total = values if total is None else [a + b for a, b in zip(total, values)]
    return total or [0] * 8


def measure(pid, seconds):
    """Over `seconds` after the warm-up: cores (CPU seconds per second of `pid` and its
    children), its peak resident memory, the display server's cores meanwhile (0 without one)
    and the share of the CPUs' time that the hypervisor gave to other machines (steal)."""
    display = DISPLAY_SERVER["pid"]
    time.sleep(WARM_UP)
    cpu0, t0, times0 = cpu_seconds(pid), time.monotonic(), cpu_times()
    display0 = cpu_seconds(display) if display else 0.0
    time.sleep(seconds)
    cpu, wall = cpu_seconds(pid) - cpu0, time.monotonic() - t0
    display_cores = (cpu_seconds(display) - display0) / wall if display else 0.0
    spent = [b - a for a, b in zip(times0, cpu_times())]
    return {"cores": cpu / wall, "rss_mb": peak_rss_mb(pid), "display": display_cores,
            "steal": spent[7] / max(sum(spent), 1)}


class EngineRun:
    """A fresh engine in the world, configured and recording into `folder`/engine. `env`: more
    environment; `listed_monitor`: configure the first monitor that `list_devices` gives, as the
    app picks one, instead of the capture's default; `engine_path`: the engine's name for a
    path of this machine (a Windows engine under Wine sees Z:\\...)."""

    def __init__(self, world, exe, folder, session, env=None, listed_monitor=False,
                 engine_path=str):
        full_env = dict(os.environ, **world.env, XDG_DATA_HOME=os.path.join(folder, "data"))
        full_env.update(env or {})
        t0 = time.monotonic()
        self.engine = Engine(exe, full_env, os.path.join(folder, "engine-stderr.txt"))
        self.last = {}
        ready = self.engine.next(180)
        assert ready["event"] == "ready", ready
        self.ready_s = time.monotonic() - t0
        configure = {}
        if listed_monitor:
            self.engine.send("list_devices")
            configure["monitor_id"] = self.engine.next(60)["monitors"][0]["id"]
        self.engine.send("configure", **configure)
        self.configured = self.engine.next(60)
        assert self.configured["event"] == "configured", self.configured
        self.engine.send("start", session=session,
                         directory=engine_path(os.path.join(folder, "engine")))
        started = self.engine.next(120)
        assert started["event"] == "recording_started", started

    def keep(self, event):
        if event["event"] == "stats":
            self.last.update(event)

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                self.engine.next(max(0.05, end - time.monotonic()), self.keep)
            except TimeoutError:
                pass

    def finish(self):
        self.engine.send("stop")
        self.engine.next(30, self.keep)
        stopped = self.engine.next(60, self.keep)
        self.engine.send("quit")
        self.engine.proc.wait(60)
        self.engine.close()
        return stopped


def bench_engine(world, exe, folder, seconds, session, size=None):
    """Records `seconds` (after the warm-up) with a fresh engine; what it cost, its counters and
    its `recording_stopped`. `size`, when given, gets the output size ("output")."""
    run = EngineRun(world, exe, folder, session)
    started = time.monotonic()
    try:
        result = {}
        done = threading.Event()

        def sample():
            result.update(measure(run.engine.proc.pid, seconds))
            done.set()

        threading.Thread(target=sample, daemon=True).start()
        while not done.is_set():
            run.wait(0.2)
        if size is not None:
            size["output"] = "%dx%d" % (run.configured["output_width"],
                                        run.configured["output_height"])
    finally:
        run_s = time.monotonic() - started
        stopped = run.finish()
    result.update(run_s=run_s, lagged=run.last.get("lagged_frames", 0),
                  dropped=run.last.get("dropped_frames", 0),
                  rendered=run.last.get("rendered_frames", 0), file=stopped["file"],
                  stopped=stopped, ready_s=run.ready_s)
    return result


def bench_bare(world, build, folder, seconds, conversion, output):
    """Records `seconds` with the bare libobs pipeline converting on the `conversion` side."""
    env = dict(os.environ, **world.env)
    out = os.path.join(folder, "bare-%s.mp4" % conversion)
    # It records a little longer than it is measured, so the stop falls outside the measure.
    run_s = WARM_UP + seconds + 1.0
    bare = subprocess.Popen([os.path.join(build, "tools", "kelvora-bare-pipeline"),
                             os.path.join(build, "stage"), str(run_s), out,
                             conversion, output],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True,
                            preexec_fn=at_engine_priority)
    assert json.loads(bare.stdout.readline()).get("started"), "the bare pipeline did not start"
    cost = measure(bare.pid, seconds)
    counters = json.loads(bare.stdout.readline())
    bare.wait(60)
    return {**cost, "lagged": counters["lagged"], "dropped": counters["dropped"], "file": out,
            "run_s": run_s}


def run_ffmpeg(args, env, seconds):
    """Runs ffmpeg `args` at the engine's priority, measured for `seconds` after the warm-up; its
    cost (as measure() gives it), its final progress report and how long it ran."""
    ff = subprocess.Popen(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-stats_period",
                           "1", "-progress", "pipe:1", *args],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True,
                          preexec_fn=at_engine_priority)
    started = time.monotonic()
    cost = measure(ff.pid, seconds)
    ff.send_signal(2)  # SIGINT: ffmpeg finishes the file
    run_s = time.monotonic() - started
    output, _ = ff.communicate(timeout=60)
    progress = dict(line.split("=", 1) for line in output.splitlines() if "=" in line)
    return cost, {k.strip(): v.strip() for k, v in progress.items()}, run_s


X264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "60"]


def bench_ffmpeg(world, folder, seconds, size, output, fragments=()):
    """ffmpeg as a user runs it; `fragments` ("-fragment_size", N) asks PulseAudio for packets of
    N bytes, where it otherwise sends about two seconds of sound at once and ffmpeg 5.1's x11grab,
    beside two such inputs, captures frames in bursts (the same image two or three times)."""
    out = os.path.join(folder, "ffmpeg.mp4")
    width, height = output.split("x")
    cost, progress, run_s = run_ffmpeg(
        ["-thread_queue_size", "64", "-f", "x11grab", "-framerate", "30",
         "-video_size", size, "-i", world.env["DISPLAY"],
         "-thread_queue_size", "512", "-f", "pulse", *fragments, "-i", "demo_desktop.monitor",
         "-thread_queue_size", "512", "-f", "pulse", *fragments, "-i", "demo_mic",
         "-filter_complex",
         "[0:v]scale=%s:%s,format=yuv420p[v];[1:a][2:a]amix=inputs=2:normalize=0[mix]" % (
             width, height),
         "-map", "[v]", "-map", "[mix]", "-map", "2:a", "-map", "1:a", *X264,
         "-c:a", "aac", "-b:a", "160k", "-ar", "48000", "-ac", "2", out],
        dict(os.environ, **world.env), seconds)
    return {**cost, "lagged": int(progress.get("dup_frames", 0)),
            "dropped": int(progress.get("drop_frames", 0)), "file": out, "run_s": run_s}


def bench_floor(folder, seconds, loop_file, output):
    """libx264 alone on the content's frames at the output size, 30 a second."""
    out = os.path.join(folder, "floor.mp4")
    cost, progress, run_s = run_ffmpeg(
        ["-re", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "nv12", "-video_size", output,
         "-framerate", "30", "-i", loop_file, *X264, out], dict(os.environ), seconds)
    return {**cost, "lagged": 0, "dropped": 0, "file": out, "run_s": run_s}


def profile_engine(world, exe, folder, session, seconds):
    """Where a recording's CPU goes: `perf record` on a fresh engine for `seconds`."""
    if not shutil.which("perf"):
        return "  (no profile: perf is not installed; Debian's package linux-perf has it)"
    run = EngineRun(world, exe, folder, session)
    data = os.path.join(folder, "perf.data")
    try:
        run.wait(2)
        perf = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-F", "499", "-o", data,
                                 "-p", str(run.engine.proc.pid), "--", "sleep", str(seconds)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while perf.poll() is None:
            run.wait(0.5)
    finally:
        stopped = run.finish()
        os.remove(stopped["file"])
    lines = []
    for sort, title in (("dso", "by library"), ("comm", "by thread"), ("dso,sym", "top symbols")):
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "-q", "--sort", sort,
                                 "--percent-limit", "2"], capture_output=True, text=True).stdout
        rows = [r.rstrip() for r in report.splitlines() if r.strip()][:12]
        lines.append("  %s:\n%s" % (title, "\n".join("    " + r.strip() for r in rows)))
    os.remove(data)
    return "\n".join(lines)


def bench_size(args, build, exe, name):
    size, output = SIZES[name]
    folder = tempfile.mkdtemp(prefix="kelvora-bench-%s-" % name)
    world = PrivateWorld(build, folder)
    loop_file = os.path.join(folder, "loop.nv12")
    subprocess.run(testsrc(size, "-vf", "scale=%s:flags=bicubic" % output.replace("x", ":"),
                           "-pix_fmt", "nv12", "-f", "rawvideo", loop_file), check=True)
    still_file = os.path.join(folder, "still.nv12")
    width, height = (int(v) for v in output.split("x"))
    with open(loop_file, "rb") as frames, open(still_file, "wb") as still:
        still.write(frames.read(width * height * 3 // 2))
    shape = {"output": output}
    runs = [
        ("kelvora-engine", lambda s: bench_engine(world, exe, folder, args.seconds, s, shape)),
        ("bare, CPU conv.", lambda s: bench_bare(world, build, folder, args.seconds, "cpu", output)),
        ("ffmpeg", lambda s: bench_ffmpeg(world, folder, args.seconds, size, output)),
        # 20 ms of 48 kHz 16-bit stereo
        (FFMPEG_SMALL, lambda s: bench_ffmpeg(world, folder, args.seconds, size, output,
                                              ("-fragment_size", "3840"))),
        ("libx264 alone", lambda s: bench_floor(folder, args.seconds, loop_file, output)),
        (STILL, lambda s: bench_floor(folder, args.seconds, still_file, output)),
    ]
    if args.gpu_path:
        runs.insert(2, ("bare, GPU conv.",
                        lambda s: bench_bare(world, build, folder, args.seconds, "gpu", output)))
    results = {n: [] for n, _ in runs}
    profile = None
    try:
        session = bring_up_moving_world(world, size)
        DISPLAY_SERVER["pid"] = world.display_server.pid
        for round_ in range(args.rounds):
            for n, run in (runs if round_ % 2 == 0 else list(reversed(runs))):
                r = run(session)
                r["distinct_fps"] = distinct_fps(r["file"], WARM_UP)
                # A recorder that falls behind real time drops what it had not yet written when
                # it is stopped: its file then covers less than it ran.
                r["coverage"] = file_seconds(r["file"]) / r["run_s"]
                os.remove(r["file"])
                results[n].append(r)
                print("%s round %d %-20s %.2f cores, distinct %.1f frames/s, lagged %d, "
                      "dropped %d, file %.0f %% of the run, steal %.1f %%" % (
                          name, round_ + 1, n, r["cores"], r["distinct_fps"], r["lagged"],
                          r["dropped"], 100 * r["coverage"], 100 * r["steal"]), flush=True)
        if args.profile:
            profile = profile_engine(world, exe, folder, session, 10)
    finally:
        DISPLAY_SERVER["pid"] = None
        world.close()
        shutil.rmtree(folder, ignore_errors=True)
    return size, shape["output"], results, profile


def report(name, size, output, results, profile, args):
    keys = ("cores", "rss_mb", "display", "lagged", "dropped", "distinct_fps", "coverage",
            "steal")
    med = {n: {k: statistics.median(r[k] for r in rs) for k in keys} for n, rs in results.items()}
    floor = med["libx264 alone"]
    floor_per_frame = floor["cores"] / max(floor["distinct_fps"], 1e-9)
    print("\n%s: monitor %s recorded at %s, moving content at 30 fps, %.0f s each, %d round(s), "
          "%d cores; medians" % (name, size, output, args.seconds, args.rounds,
                                 len(os.sched_getaffinity(0))))
    print("%-20s %6s %8s %7s %8s %10s %14s %9s %6s %8s %7s" % (
        "", "cores", "RSS MB", "lagged", "dropped", "distinct/s", "core-s/distinct", "x floor",
        "file %", "display", "steal %"))
    for n, m in med.items():
        if n == STILL:
            continue
        per_frame = m["cores"] / max(m["distinct_fps"], 1e-9)
        print("%-20s %6.2f %8.0f %7d %8d %10.1f %14.4f %9.2f %6.0f %8.2f %7.1f" % (
            n, m["cores"], m["rss_mb"], m["lagged"], m["dropped"], m["distinct_fps"], per_frame,
            per_frame / floor_per_frame, 100 * m["coverage"], m["display"], 100 * m["steal"]))
    print("libx264 on one frame repeated: %.2f cores, %.0f %% of the floor's (what encoding a "
          "frame that repeats the one before costs)" % (med[STILL]["cores"],
                                                       100 * med[STILL]["cores"] / floor["cores"]))
    engine = med["kelvora-engine"]
    for peer in ("ffmpeg", FFMPEG_SMALL):
        frames = engine["distinct_fps"] / max(med[peer]["distinct_fps"], 1e-9)
        cpu = engine["cores"] / max(med[peer]["cores"], 1e-9)
        print("engine / %s: distinct frames %.2fx (target >= 1.2), CPU %.2fx (target <= 1.0)"
              % (peer, frames, cpu))
    if name == "1080p":
        per_frame = engine["cores"] / max(engine["distinct_fps"], 1e-9)
        print("engine at 1080p: %.1f distinct frames/s (target >= 27), %.2fx the floor's CPU per "
              "distinct frame (target <= 1.5)" % (engine["distinct_fps"],
                                                  per_frame / floor_per_frame))
    print("(ffmpeg's lagged column is its duplicated frames; the floor encodes every frame; "
          "the first %.0f s of each run are neither measured nor counted; file %%: the file's "
          "length against the time the recorder ran, under 100 when it fell behind and lost "
          "the end; display: the display server's cores meanwhile, in the floor's row what "
          "painting the content alone costs it, in a recorder's row also its captures; steal: "
          "the share of the bench's CPUs' time that the hypervisor gave to other machines "
          "meanwhile, under which captures come late and frames repeat: a round with more than "
          "a few percent measures the host)" % WARM_UP)
    if profile:
        print("profile of the engine (perf, 10 s of a recording):\n" + profile)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--sizes", default=",".join(SIZES))
    parser.add_argument("--gpu-path", action="store_true")
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--cpus", type=int, default=0)
    args = parser.parse_args()
    use_first_cpus(args.cpus)
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "stage", "engine", "bin", "kelvora-engine")
    reports = [(name, *bench_size(args, build, exe, name)) for name in args.sizes.split(",")]
    for r in reports:
        report(*r, args)


if __name__ == "__main__":
    main()
