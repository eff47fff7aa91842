#!/usr/bin/env python3
"""A reference parent of kelvora-engine.

It drives the engine the way the desktop app does: one JSON command per line on the engine's
standard input, one JSON event per line back on its standard output. It lists the devices,
configures capture, starts a recording, shows live progress from the `stats` and `levels`
reports, stops after a few seconds and prints the finished file's tracks.

Where this machine has no display, sound server or session service, it brings private ones up
for the run (a virtual display with moving content, a sound server with two tones, and a local
HTTPS session service with its own certificate authority) and takes them down at the end.
"""

import argparse
import json
import math
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

PERIODIC = ("levels", "stats")


class Engine:
    """The engine child process and its event stream."""

    def __init__(self, executable, env, stderr_path):
        self._stderr = open(stderr_path, "wb")
        self.proc = subprocess.Popen(
            [executable], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=self._stderr, env=env)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # Every line is one event; the engine never splits one over two lines.
        for line in self.proc.stdout:
            self.events.put(json.loads(line))
        self.events.put(None)

    def send(self, cmd, **fields):
        fields["cmd"] = cmd
        self.proc.stdin.write((json.dumps(fields) + "\n").encode())
        self.proc.stdin.flush()

    def next(self, timeout, on_periodic=None):
        """The next answer or notice; periodic reports go to on_periodic on the way."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the engine did not answer in time")
            try:
                event = self.events.get(timeout=left)
            except queue.Empty:
                raise TimeoutError("the engine did not answer in time") from None
            if event is None:
                raise RuntimeError("the engine ended unexpectedly")
            if event["event"] in PERIODIC:
                if on_periodic:
                    on_periodic(event)
                continue
            return event

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self._stderr.close()


class PrivateWorld:
    """Display, sound server and session service for machines that have none of their own."""

    def __init__(self, build, folder):
        self.build = build
        self.folder = folder
        self.children = []
        self.env = {}
        self.notes = []
        self.content = None  # the process that renders the frames shown, when one is given
        self.display_server = None  # the private display's server, once it runs

    def spawn(self, args, **kwargs):
        child = subprocess.Popen(args, **kwargs)
        self.children.append(child)
        return child

    def ensure_display(self, use_existing=True, size="1920x1080", content=None, pattern_args=()):
        """`content`: extra command whose raw BGRA frames the display shows (else an animation);
        `pattern_args`: more arguments for the program that shows them (e.g. --loop N)."""
        if use_existing and os.environ.get("DISPLAY") and subprocess.call(
                ["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
            self.notes.append("display: this machine's " + os.environ["DISPLAY"])
            return
        read_end, write_end = os.pipe()
        self.display_server = self.spawn(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
             "-screen", "0", size + "x24"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        self.env["XAUTHORITY"] = os.path.join(self.folder, "no-xauthority")
        pattern = os.path.join(self.build, "tools", "kelvora-moving-pattern")
        env = dict(os.environ, **self.env)
        if content:
            frames = self.spawn(content, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.content = frames
            self.spawn([pattern, "--stdin", size, *pattern_args], stdin=frames.stdout, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            frames.stdout.close()
        else:
            self.spawn([pattern], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.notes.append("display: virtual display :%s with moving content" % number)

    def ensure_sound(self, use_existing=True):
        if use_existing and shutil.which("pactl") and subprocess.call(
                ["pactl", "info"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                timeout=10) == 0:
            self.notes.append("sound: this machine's sound server")
            return
        pulse = os.path.join(self.folder, "pulse")
        os.makedirs(pulse, mode=0o700)
        socket = os.path.join(pulse, "native")
        with open(os.path.join(pulse, "demo.pa"), "w") as script:
            script.write(
                "load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                "load-module module-null-sink sink_name=demo_desktop "
                "sink_properties=device.description=Demo-Desktop\n"
                "load-module module-null-sink sink_name=demo_micfeed "
                "sink_properties=device.description=Demo-Microphone-Feed\n"
                "load-module module-remap-source master=demo_micfeed.monitor "
                "source_name=demo_mic source_properties=device.description=Demo-Microphone\n"
                "set-default-sink demo_desktop\n"
                "set-default-source demo_mic\n" % socket)
        client_conf = os.path.join(pulse, "client.conf")
        with open(client_conf, "w") as conf:
            conf.write("autospawn = no\n")
        self.env.update({
            "PULSE_SERVER": "unix:" + socket,
            "PULSE_CLIENTCONFIG": client_conf,
            "PULSE_RUNTIME_PATH": pulse,
            "PULSE_STATE_PATH": pulse,
            "PULSE_COOKIE": os.path.join(pulse, "cookie"),
        })
        env = dict(os.environ, **self.env, HOME=pulse, XDG_RUNTIME_DIR=pulse)
        env.pop("DISPLAY", None)
        self.spawn(["pulseaudio", "-n", "-F", os.path.join(pulse, "demo.pa"), "--daemonize=no",
                    "--use-pid-file=no", "--system=no", "--exit-idle-time=-1", "--realtime=no",
                    "--high-priority=no", "--log-target=file:" + os.path.join(pulse, "log")],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        client_env = dict(os.environ, **self.env)
        for _ in range(100):
            if subprocess.call(["pactl", "info"], env=client_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL) == 0:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("the private sound server did not start")
        self.play_tone(client_env, "demo_desktop", 440.0, 0.25)
        self.play_tone(client_env, "demo_micfeed", 1000.0, 0.1)
        self.notes.append("sound: private sound server, 440 Hz on the desktop, 1 kHz on the mic")

    def play_tone(self, env, sink, hz, amplitude):
        player = self.spawn(["pacat", "--playback", "--device=" + sink, "--format=s16le",
                             "--rate=48000", "--channels=2", "--raw"],
                            stdin=subprocess.PIPE, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def feed():
            period = 48000
            one_second = b"".join(
                struct.pack("<hh", v, v) for v in
                (int(32767 * amplitude * math.sin(2 * math.pi * hz * i / 48000))
                 for i in range(period)))
            try:
                while True:
                    player.stdin.write(one_second)
            except (BrokenPipeError, ValueError, OSError):
                pass

        threading.Thread(target=feed, daemon=True).start()

    def ensure_session_service(self):
        if os.environ.get("KELVORA_SERVICE_HOST") and os.environ.get("KELVORA_SESSION"):
            self.notes.append("session: " + os.environ["KELVORA_SERVICE_HOST"])
            return os.environ["KELVORA_SESSION"]
        ca = os.path.join(self.folder, "demo-ca.pem")
        service = self.spawn(
            [os.path.join(self.build, "tests", "session_service", "kelvora-session-service"),
             "--ca-out", ca],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        host = service.stdout.readline().strip()
        if not host:
            raise RuntimeError("the local session service did not start")
        self.env["KELVORA_SERVICE_HOST"] = host
        self.env["KELVORA_CA_FILE"] = ca
        self.notes.append("session: local HTTPS session service at " + host)
        return "demo-session-token"

    def close(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
        for child in self.children:
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()


class Progress:
    """The live line: duration, bytes, frames and both audio levels."""

    def __init__(self):
        self.stats = {}
        self.levels = {}
        self.tty = sys.stdout.isatty()

    def update(self, event):
        if event["event"] == "stats":
            self.stats = event
        else:
            self.levels = event
        # Without a terminal to redraw, one line per statistics report.
        if self.tty or event["event"] == "stats":
            self.show()

    def show(self):
        s, lv = self.stats, self.levels
        seconds = s.get("duration_ms", 0) / 1000.0
        line = ("  %5.1f s  %8.2f MB  %5d frames (%d dropped, %d lagged)  mic %6.1f dB%s  "
                "desktop %6.1f dB%s" % (
                    seconds, s.get("bytes", 0) / 1e6, s.get("frames", 0),
                    s.get("dropped_frames", 0), s.get("lagged_frames", 0),
                    lv.get("mic_db", -100.0), "" if lv.get("mic_receiving") else " (silent)",
                    lv.get("desktop_db", -100.0), "" if lv.get("desktop_receiving") else " (silent)"))
        if self.tty:
            sys.stdout.write("\r" + line + "   ")
            sys.stdout.flush()
        else:
            print(line, flush=True)

    def done(self):
        if self.tty:
            print()


def describe_tracks(path):
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path],
        capture_output=True, text=True)
    if probe.returncode != 0:
        return ["  (ffprobe cannot read the file: %s)" % probe.stderr.strip()]
    info = json.loads(probe.stdout)
    names = ["", "microphone + desktop", "microphone", "desktop"]
    lines = []
    audio = 0
    for stream in info.get("streams", []):
        if stream["codec_type"] == "video":
            lines.append("  track %d: video %s %sx%s @ %s fps" % (
                stream["index"] + 1, stream["codec_name"], stream["width"], stream["height"],
                stream["r_frame_rate"].replace("/1", "")))
        else:
            audio += 1
            lines.append("  track %d: audio %s %s Hz, %d channels (%s)" % (
                stream["index"] + 1, stream["codec_name"], stream["sample_rate"],
                stream["channels"], names[audio] if audio < len(names) else ""))
    duration = float(info.get("format", {}).get("duration", 0))
    lines.append("  duration %.1f s, %d bytes" % (duration, os.path.getsize(path)))
    return lines


def record(engine, args, session, progress):
    ready = engine.next(60)
    if ready["event"] != "ready":
        raise RuntimeError("start-up failed: %s" % ready.get("message"))
    print("engine ready: libobs %s, encoders %s" % (
        ready["obs_version"], ", ".join(e["label"] for e in ready["encoders"])))
    print("log file: " + ready["log_file"])

    engine.send("list_devices")
    devices = engine.next(30)
    for key in ("monitors", "mics", "speakers"):
        print("%-9s %s" % (key + ":", ", ".join(
            "%s [%s]" % (d["name"], d["id"]) for d in devices[key]) or "(none)"))
    monitor = devices["monitors"][0]["id"] if devices["monitors"] else ""

    engine.send("configure", monitor_id=monitor)
    configured = engine.next(30)
    if configured["event"] != "configured":
        raise RuntimeError("configure failed: %s" % configured.get("message"))
    print("capturing monitor %s at %dx%d, encoding %dx%d @ %d fps" % (
        configured["monitor_id"], configured["base_width"], configured["base_height"],
        configured["output_width"], configured["output_height"], configured["fps"]))

    engine.send("start", session=session, directory=args.directory)
    started = engine.next(60)
    if started["event"] != "recording_started":
        raise RuntimeError("start refused: %s: %s" % (started.get("code"), started.get("message")))
    print("recording to %s with %s%s" % (started["file"], started["encoder_label"],
                                          " (fallback)" if started["fallback"] else ""))

    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        try:
            event = engine.next(max(0.05, end - time.monotonic()), progress.update)
            if event["event"] == "recording_stopped":
                progress.done()
                raise RuntimeError("the recording ended early: %s" % event.get("reason"))
        except TimeoutError:
            pass

    engine.send("stop")
    engine.next(30, progress.update)  # recording_stopping
    stopped = engine.next(60, progress.update)
    progress.done()
    print("stopped: %s (%d ms)" % (stopped["reason"], stopped["duration_ms"]))
    engine.send("quit", reason="reference parent done")
    while engine.next(60)["event"] != "exited":
        pass
    engine.proc.wait(30)
    return stopped["file"]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--directory", default=os.path.join(root, "build", "demo-recordings"))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.directory = os.path.abspath(args.directory)

    folder = tempfile.mkdtemp(prefix="kelvora-demo-")
    world = PrivateWorld(args.build, folder)
    engine = None
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        world.ensure_display()
        world.ensure_sound()
        session = world.ensure_session_service()
        for note in world.notes:
            print(note)
        env = dict(os.environ, **world.env)
        engine = Engine(os.path.join(args.build, "stage", "engine", "bin", "kelvora-engine"), env,
                        os.path.join(folder, "engine-stderr.txt"))
        path = record(engine, args, session, Progress())
        print("\nfile: " + path)
        for line in describe_tracks(path):
            print(line)
        return 0
    except (RuntimeError, TimeoutError, OSError) as error:
        print("\nreference parent: %s" % error, file=sys.stderr)
        return 1
    finally:
        if engine:
            engine.close()
        world.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
