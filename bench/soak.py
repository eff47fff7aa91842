#!/usr/bin/env python3
"""Soak: a long recording, or many short ones, watched for growth and drift.

A private 1920x1080 virtual display shows moving content with the clapper's window on top; a
private sound server carries a tone on the desktop and one on the microphone, and the clapper
beeps into both every 3 s. The clapper's probe logs when the devices really showed each clap.

Long mode (default): one recording of --minutes N (30). Every minute it prints the engine's
resident memory, open descriptors, threads, and the recording's lagged and dropped frames. After
the stop it scans the file and adds, per minute, the engine's A/V error on the microphone and
desktop tracks (the file cannot be read before it is finished); then growth per hour (least
squares over the minutes after the first two) and, per audio track (the mix, the microphone,
the desktop), the A/V error's median, its spread (p10..p90), the drift per hour and the largest
step after the first 5 s (between the medians of five claps before and five after).

--busy N runs N busy loops beside the recorder at its priority for the whole recording. On a
machine without a GPU the recording is itself one of moving content converted on the CPU.
--recorder ffmpeg records the same rig with ffmpeg instead (x11grab, pulse inputs, libx264
veryfast and three AAC tracks in the engine's order), the peer for the A/V figures.

Cycle mode (--cycles N): N start/stop cycles of about --record-seconds each, printing memory,
descriptors and threads every 10 cycles, then the growth per cycle over the first and last
halves, which tells growth that levels off from a steady leak.

--keep keeps the working folder; --rescan FOLDER scans a kept long run's recording again and
prints its A/V figures (after a change to the scan, say).

--engine-prefix "CMD ..." runs the engine under a tool (e.g. "heaptrack -o /tmp/engine").
--trace-syncs records every fdatasync of the engine (strace, only that call is stopped) and
prints how many there were, how long they took, and how far apart they came: what making the
recording survive a crash costs.
Usage: python3 bench/soak.py [--build build] [--minutes 30 | --cycles 200] [--trace-syncs]
                            [--busy 2] [--recorder engine|ffmpeg] [--keep]
       python3 bench/soak.py --rescan FOLDER
"""

import argparse
import glob
import json
import re
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_parent import Engine, PrivateWorld  # noqa: E402
from recording_cost import cpu_seconds  # noqa: E402

PERIOD_MS = 3000
DESKTOP_SINK, MIC_SINK = "demo_desktop", "demo_micfeed"
DESKTOP_SOURCE, MIC_SOURCE = "demo_desktop.monitor", "demo_mic"


def engine_pid(root_pid):
    """The engine's own process, also when it runs under a wrapper."""
    todo = [root_pid]
    while todo:
        p = todo.pop()
        try:
            if os.readlink("/proc/%d/exe" % p).endswith("kelvora-engine"):
                return p
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return None


def resources(pid):
    """Resident memory (MB), open descriptors and threads of the process."""
    rss, threads = 0.0, 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024.0
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir("/proc/%d/fd" % pid)), threads


def missing_build(build):
    """What a run needs from the build folder and does not find there."""
    needed = [os.path.join(build, "stage", "engine", "bin", "kelvora-engine")] + [
        os.path.join(build, "tools", t) for t in ("kelvora-clapper", "kelvora-clap-probe",
                                                  "kelvora-clap-scan", "kelvora-moving-pattern")]
    return [n for n in needed if not os.access(n, os.X_OK)]


def slope(xs, ys):
    if len(xs) < 2:
        return 0.0
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


def percentile(values, q):
    """The q-quantile of sorted `values`, interpolated."""
    pos = q * (len(values) - 1)
    low = int(pos)
    high = min(low + 1, len(values) - 1)
    return values[low] + (values[high] - values[low]) * (pos - low)


def busy_loops(count):
    """`count` processes that spin on a core each, at this process's priority (the recorder's)."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def start_clapper(world, build, folder):
    """The clapper in `world`, beeping into both sinks every PERIOD_MS, and its probe logging
    into `folder`/probe.log when the devices showed each clap: the probe's process, the log's
    path and its open file (closed by the caller)."""
    env = dict(os.environ, **world.env)
    tools = os.path.join(build, "tools")
    world.spawn([os.path.join(tools, "kelvora-clapper"), "--period-ms", str(PERIOD_MS),
                 "--sink", DESKTOP_SINK, "--sink", MIC_SINK], env=env)
    probe_log = os.path.join(folder, "probe.log")
    probe_out = open(probe_log, "w")
    probe = world.spawn([os.path.join(tools, "kelvora-clap-probe"), "--source", DESKTOP_SOURCE,
                         "--source", MIC_SOURCE], env=env, stdout=probe_out)
    return probe, probe_log, probe_out


class Rig:
    """The world, the clapper, the probe and the engine."""

    def __init__(self, build, folder, prefix, recorder="engine", engine=None):
        """`engine`: an installed tree's kelvora-engine instead of the build's."""
        self.build, self.folder = build, folder
        self.recorder = recorder
        self.exe = engine or os.path.join(build, "stage", "engine", "bin", "kelvora-engine")
        self.world = PrivateWorld(build, folder)
        self.engine = None
        self.probe_out = None
        try:
            self._bring_up(prefix)
        except BaseException:
            self.close()
            raise

    def _bring_up(self, prefix):
        build, folder = self.build, self.folder
        self.world.ensure_display(use_existing=False)
        self.world.ensure_sound(use_existing=False)
        self.session = self.world.ensure_session_service()
        env = dict(os.environ, **self.world.env)
        self.probe, self.probe_log, self.probe_out = start_clapper(self.world, build, folder)
        self.directory = os.path.join(folder, "recordings")
        self.stats = {}
        if self.recorder == "ffmpeg":
            self.env = env
            return
        exe = self.exe
        if prefix:
            wrapper = os.path.join(folder, "engine-wrapper.sh")
            with open(wrapper, "w") as w:
                # Such tools may print on standard output too; only the events go on.
                w.write("#!/bin/sh\n%s %s \"$@\" | grep --line-buffered '^{'\n" % (
                    prefix, shlex.quote(exe)))
            os.chmod(wrapper, 0o755)
            exe = wrapper
        self.engine = Engine(exe, dict(env, XDG_DATA_HOME=os.path.join(folder, "data")),
                             os.path.join(folder, "engine-stderr.txt"))
        # Slow under a profiler on a busy machine.
        ready = self.engine.next(600 if prefix else 120)
        assert ready["event"] == "ready", ready
        self.pid = engine_pid(self.engine.proc.pid)
        self.engine.send("configure")
        configured = self.engine.next(60)
        assert configured["event"] == "configured", configured

    def keep(self, event):
        if event["event"] == "stats":
            self.stats = event

    def start(self):
        if self.recorder == "ffmpeg":
            return self._start_ffmpeg()
        self.engine.send("start", session=self.session, directory=self.directory)
        started = self.engine.next(60, self.keep)
        assert started["event"] == "recording_started", started
        return started["file"]

    def _start_ffmpeg(self):
        """ffmpeg on the same display and devices, tracks in the engine's order: the mix, the
        microphone, the desktop."""
        os.makedirs(self.directory, exist_ok=True)
        file = os.path.join(self.directory, "ffmpeg.mp4")
        self.ffmpeg = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-stats_period", "5", "-progress",
             "pipe:1", "-copyts", "-thread_queue_size", "64", "-f", "x11grab", "-framerate", "30",
             "-video_size", "1920x1080", "-i", self.env["DISPLAY"],
             "-thread_queue_size", "512", "-f", "pulse", "-i", DESKTOP_SOURCE,
             "-thread_queue_size", "512", "-f", "pulse", "-i", MIC_SOURCE,
             "-filter_complex", "[0:v]format=yuv420p[v];[1:a][2:a]amix=inputs=2:normalize=0[mix]",
             "-map", "[v]", "-map", "[mix]", "-map", "2:a", "-map", "1:a",
             "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "60",
             "-c:a", "aac", "-b:a", "160k", "-ar", "48000", "-ac", "2", file],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        self.pid = self.ffmpeg.pid
        os.set_blocking(self.ffmpeg.stdout.fileno(), False)
        return file

    def _ffmpeg_progress(self):
        while True:
            try:
                line = self.ffmpeg.stdout.readline()
            except (OSError, TypeError):
                return
            if not line:
                return
            key, _, value = line.strip().partition("=")
            if key == "dup_frames":
                self.stats["lagged_frames"] = int(value)
            elif key == "drop_frames":
                self.stats["dropped_frames"] = int(value)
            elif key == "frame":
                self.stats["rendered_frames"] = int(value)

    def stop(self):
        if self.recorder == "ffmpeg":
            self.ffmpeg.send_signal(2)  # SIGINT: ffmpeg finishes the file
            self.ffmpeg.wait(120)
            return {}
        self.engine.send("stop")
        self.engine.next(60, self.keep)
        stopped = self.engine.next(120, self.keep)
        assert stopped["event"] == "recording_stopped" and stopped["reason"] == "ok", stopped
        return stopped

    def wait(self, seconds):
        if self.recorder == "ffmpeg":
            time.sleep(max(0, seconds))
            self._ffmpeg_progress()
            return
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                event = self.engine.next(max(0.05, end - time.monotonic()), self.keep)
                raise RuntimeError("unexpected event while recording: %s" % event)
            except TimeoutError:
                pass

    def quit(self):
        if not self.engine or self.engine.proc.poll() is not None:
            return
        try:
            self.engine.send("quit")
            self.engine.proc.wait(120)
        except (OSError, subprocess.TimeoutExpired):
            pass

    def close(self):
        if getattr(self, "ffmpeg", None) and self.ffmpeg.poll() is None:
            self.ffmpeg.kill()
            self.ffmpeg.wait()
        self.quit()
        if self.engine:
            self.engine.close()
        self.world.close()
        if self.probe_out:
            self.probe_out.close()


def scan(build, probe_log, file):
    out = subprocess.run([os.path.join(build, "tools", "kelvora-clap-scan"), "--probe", probe_log,
                          "--pair", "1=" + MIC_SOURCE + "+" + DESKTOP_SOURCE,
                          "--pair", "2=" + MIC_SOURCE, "--pair", "3=" + DESKTOP_SOURCE, file],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("scan failed: " + out.stderr)
    return [json.loads(line) for line in out.stdout.splitlines()]


def minute_error(claps, track, minute):
    """The median A/V error of one track's claps in one minute of the file."""
    errors = [c["error_ms"] for c in claps
              if c["track"] == track and minute - 1 <= c["file_s"] / 60.0 < minute]
    return statistics.median(errors) if errors else float("nan")


def print_scan(scan_info):
    print("\nscan: %d video frames, %d flashes in the file, %d on the screen, %d unreadable frames"
          % (scan_info["video_frames"], scan_info["file_flashes"], scan_info["device_flashes"],
             scan_info["unreadable_frames"]))


def print_av_errors(results, with_drift):
    """Per audio track: the A/V error's median, spread, drift per hour and largest step."""
    claps = [r for r in results if r["event"] == "clap"]
    summaries = {r["track"]: r for r in results if r["event"] == "summary"}
    print("\nA/V error per track (ms, + = sound after picture); %s" % (
        "drift from all claps" if with_drift else
        "no drift figure under 10 minutes: the clap-to-clap scatter swamps it"))
    print("%-10s %6s %8s %17s %12s %14s" % ("track", "claps", "median", "p10 .. p90",
                                            "drift ms/h", "largest step"))
    for track, name in ((1, "mix"), (2, "microphone"), (3, "desktop")):
        errors = [(c["file_s"], c["error_ms"]) for c in claps if c["track"] == track]
        if not errors:
            print("%-10s %6d  (no claps found)" % (name, 0))
            continue
        values = sorted(e for _, e in errors)
        # A step moves the error for good; one clap read off does not. So a step is the change
        # between the medians of the five claps before and the five after a clap.
        late = [e for t, e in errors if t >= 5.0]
        step = max((abs(statistics.median(late[i:i + 5]) - statistics.median(late[i - 5:i]))
                    for i in range(5, len(late) - 4)), default=0.0)
        drift = summaries.get(track, {}).get("drift_ms_per_hour", 0.0)
        print("%-10s %6d %+8.1f %+8.1f .. %+6.1f %12s %+13.1f" % (
            name, len(values), statistics.median(values), percentile(values, 0.1),
            percentile(values, 0.9), "%+.1f" % drift if with_drift else "-", step))


def rescan(build, folder):
    """The A/V figures of a kept long run again, from its recording and its probe's log."""
    recordings = sorted(glob.glob(os.path.join(folder, "recordings", "*.mp4")))
    probe_log = os.path.join(folder, "probe.log")
    if not recordings or not os.path.exists(probe_log):
        sys.exit("soak: %s holds no recording and probe log of a long run kept with --keep"
                 % folder)
    results = scan(build, probe_log, recordings[-1])
    claps = [r for r in results if r["event"] == "clap"]
    last = int(max(c["file_s"] for c in claps) // 60) + 1 if claps else 0
    print("per minute, A/V error = median over the minute's claps (ms, + = sound after picture)")
    print("%4s %10s %10s %10s" % ("min", "mix ms", "mic ms", "desktop ms"))
    for minute in range(1, last + 1):
        print("%4d %10.1f %10.1f %10.1f" % (minute, minute_error(claps, 1, minute),
                                            minute_error(claps, 2, minute),
                                            minute_error(claps, 3, minute)))
    print_scan(next(r for r in results if r["event"] == "scan"))
    print_av_errors(results, last >= 10)


def long_run(rig, args):
    print("%s recording %d minutes beside %d busy loops; load %s" % (
        rig.recorder, args.minutes, args.busy, load()), flush=True)
    file = rig.start()
    t0 = time.monotonic()
    rows = []
    print("%4s %8s %5s %7s %8s %8s %6s  %s" % ("min", "RSS MB", "fds", "threads", "lagged",
                                                "dropped", "CPU %", "load"), flush=True)
    cpu_before = cpu_seconds(rig.pid)
    for minute in range(1, args.minutes + 1):
        rig.wait(t0 + 60 * minute - time.monotonic())
        rss, fds, threads = resources(rig.pid)
        cpu = cpu_seconds(rig.pid)
        row = {"minute": minute, "rss": rss, "fds": fds, "threads": threads,
               "lagged": rig.stats.get("lagged_frames", 0),
               "dropped": rig.stats.get("dropped_frames", 0),
               "rendered": rig.stats.get("rendered_frames", 0), "load": load(),
               "cpu": 100.0 * (cpu - cpu_before) / 60.0}
        cpu_before = cpu
        rows.append(row)
        print("%4d %8.1f %5d %7d %8d %8d %6.0f  %s" % (minute, rss, fds, threads, row["lagged"],
                                                        row["dropped"], row["cpu"], row["load"]),
              flush=True)
    rig.stop()
    rig.quit()  # a profiler wrapping the engine writes its data now, before the long scan
    rig.probe.terminate()
    rig.probe.wait(10)
    results = scan(rig.build, rig.probe_log, file)
    claps = [r for r in results if r["event"] == "clap"]
    scan_info = next(r for r in results if r["event"] == "scan")

    print("\nper minute, A/V error = median over the minute's claps (ms, + = sound after picture)")
    print("%4s %8s %5s %7s %8s %8s %10s %10s" % ("min", "RSS MB", "fds", "threads", "lagged",
                                                  "dropped", "mic ms", "desktop ms"))
    for r in rows:
        print("%4d %8.1f %5d %7d %8d %8d %10.1f %10.1f" % (
            r["minute"], r["rss"], r["fds"], r["threads"], r["lagged"], r["dropped"],
            minute_error(claps, 2, r["minute"]), minute_error(claps, 3, r["minute"])))
    steady = [r for r in rows if r["minute"] > 2] or rows
    minutes = [r["minute"] for r in steady]
    print_scan(scan_info)
    print("growth per hour (minutes %d-%d): RSS %+.1f MB, descriptors %+.1f, threads %+.1f" % (
        minutes[0], minutes[-1], 60 * slope(minutes, [r["rss"] for r in steady]),
        60 * slope(minutes, [r["fds"] for r in steady]),
        60 * slope(minutes, [r["threads"] for r in steady])))
    last = rows[-1]
    print("frames: %d rendered, %d lagged (%.1f %%), %d dropped; engine CPU %.0f %% of a core" % (
        last["rendered"], last["lagged"], 100.0 * last["lagged"] / max(1, last["rendered"]),
        last["dropped"], statistics.fmean(r["cpu"] for r in rows)))
    print_av_errors(results, args.minutes >= 10)
    if args.trace_syncs:
        report_syncs(rig.sync_trace, args.minutes)


def report_syncs(trace, minutes):
    """fdatasync calls of the engine, from strace's -T -ttt output."""
    calls = []  # (start, seconds)
    pattern = re.compile(r"^\S+\s+(\d+\.\d+) fdatasync\(.*\)\s+=\s+(-?\d+).*<(\d+\.\d+)>$")
    failed = 0
    with open(trace) as f:
        for line in f:
            m = pattern.match(line.strip())
            if m:
                calls.append((float(m.group(1)), float(m.group(3))))
                failed += m.group(2) != "0"
    if not calls:
        print("\nsyncs: none traced (%s)" % trace)
        return
    took = sorted(c[1] * 1000 for c in calls)
    gaps = [b[0] - a[0] for a, b in zip(calls, calls[1:])]

    def pct(values, q):
        return values[min(len(values) - 1, int(q * len(values)))]

    print("\nsyncs: %d fdatasync in %d min (%.1f a minute), %d failed; each %.1f ms median, "
          "%.1f ms p99, %.1f ms longest; %.2f s in all (%.3f %% of the time); %.2f s apart "
          "(median), %.2f s at most" % (
              len(calls), minutes, len(calls) / max(1, minutes), failed, pct(took, 0.5),
              pct(took, 0.99), took[-1], sum(took) / 1000, 100 * sum(took) / 1000 / (60 * minutes),
              statistics.median(gaps) if gaps else 0, max(gaps) if gaps else 0))


def cycles(rig, args):
    print("%d start/stop cycles of about %.0f s; load %s" % (args.cycles, args.record_seconds,
                                                            load()), flush=True)
    print("%6s %8s %5s %7s  %s" % ("cycle", "RSS MB", "fds", "threads", "load"), flush=True)
    samples = [(0,) + resources(rig.pid)]
    print("%6d %8.1f %5d %7d  %s" % (samples[0] + (load(),)), flush=True)
    for cycle in range(1, args.cycles + 1):
        file = rig.start()
        rig.wait(args.record_seconds)
        rig.stop()
        os.remove(file)
        if cycle % 10 == 0 or cycle == args.cycles:
            samples.append((cycle,) + resources(rig.pid))
            print("%6d %8.1f %5d %7d  %s" % (samples[-1] + (load(),)), flush=True)
    half = args.cycles // 2
    for name, part in (("first half", [s for s in samples if s[0] <= half]),
                       ("second half", [s for s in samples if s[0] >= half])):
        xs = [s[0] for s in part]
        print("growth per cycle, %s (cycles %d-%d): RSS %+.3f MB, descriptors %+.3f, threads %+.3f"
              % (name, xs[0], xs[-1], slope(xs, [s[1] for s in part]),
                 slope(xs, [s[2] for s in part]), slope(xs, [s[3] for s in part])))
    print("RSS: %.1f MB before the first cycle, %.1f MB after the last" % (samples[0][1],
                                                                         samples[-1][1]))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--minutes", type=int, default=30)
    parser.add_argument("--cycles", type=int, default=0)
    parser.add_argument("--record-seconds", type=float, default=1.5)
    parser.add_argument("--engine-prefix", default="")
    parser.add_argument("--trace-syncs", action="store_true",
                        help="trace the engine's fdatasync calls (needs strace)")
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    parser.add_argument("--busy", type=int, default=0,
                        help="busy loops beside the recorder, at its priority")
    parser.add_argument("--recorder", choices=("engine", "ffmpeg"), default="engine")
    parser.add_argument("--rescan", metavar="FOLDER",
                        help="scan a folder kept with --keep again and print its A/V figures")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    missing = missing_build(build)
    if missing:
        sys.exit("soak: %s holds no build of %s; build it first:\n"
                 "  bash scripts/setup-debian.sh && cmake -S . -B build && cmake --build build" % (
                     build, ", ".join(os.path.relpath(m, build) for m in missing)))
    if args.rescan:
        rescan(build, args.rescan)
        return
    if args.trace_syncs and not shutil.which("strace"):
        sys.exit("soak: --trace-syncs needs strace (apt-get install strace)")
    folder = tempfile.mkdtemp(prefix="kelvora-soak-")
    rig = None
    busy = []
    try:
        prefix = args.engine_prefix
        sync_trace = os.path.join(folder, "syncs.strace")
        if args.trace_syncs:
            # Only fdatasync stops the engine (seccomp filter); the rest runs at full speed.
            prefix = "strace -f -qq --seccomp-bpf -e trace=fdatasync -T -ttt -o %s %s" % (
                shlex.quote(sync_trace), prefix)
        rig = Rig(build, folder, prefix, args.recorder)
        rig.sync_trace = sync_trace
        busy = busy_loops(args.busy)
        if args.cycles:
            cycles(rig, args)
        else:
            long_run(rig, args)
    finally:
        for b in busy:
            b.kill()
            b.wait()
        if rig:
            rig.close()
        if args.keep:
            print("working folder: " + folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
