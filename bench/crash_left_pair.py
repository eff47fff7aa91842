#!/usr/bin/env python3
"""Makes the two files of one recording that a crash-safety check compares: what a killed engine
leaves, and what the same recording finishes as.

The soak bench's clapper rig (a private 1920x1080 display with moving content and the clapper's
window on top, a private sound server with a tone on the desktop and one on the microphone, the
clapper beeping into both every 3 s, its probe logging when the devices showed each clap)
records --at seconds and on until the file has not grown for a second, so that the last
fragment has long been committed. The engine is then held with SIGSTOP, and its file copied: that
copy is what a SIGKILL at that moment would leave, since the engine has handed the system what
it has handed it and no more. The engine goes on, records --after seconds more and stops.
Usage: python3 bench/crash_left_pair.py [--build build] [--engine EXE] [--at 20] [--after 5] FOLDER
Writes FOLDER/left.mp4, FOLDER/finished.mp4 and FOLDER/probe.log (the devices' claps, for
kelvora-clap-scan).
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soak import Rig, missing_build  # noqa: E402


def record_until_between_fragments(rig, file, seconds, started):
    """Records until `seconds` after `started`, and on until `file` has not grown for a second."""
    size, grew = -1, time.monotonic()
    until = started + seconds + 10
    while time.monotonic() < until:
        rig.wait(0.05)
        now = os.path.getsize(file) if os.path.exists(file) else 0
        if now != size:
            size, grew = now, time.monotonic()
        if time.monotonic() >= started + seconds and size > 0 and time.monotonic() - grew >= 1:
            return time.monotonic() - started
    raise RuntimeError("%s never stopped growing for a second" % file)


def make_pair(build, folder, at, after, engine=None):
    """Records the pair into `folder`; the second of the recording at which the copy was made."""
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kelvora-crash-pair-")
    rig = Rig(build, work, "", engine=engine)
    try:
        file = rig.start()
        started = time.monotonic()
        kept = record_until_between_fragments(rig, file, at, started)
        rig.engine.proc.send_signal(signal.SIGSTOP)
        try:
            shutil.copyfile(file, os.path.join(folder, "left.mp4"))
        finally:
            rig.engine.proc.send_signal(signal.SIGCONT)
        rig.wait(after)
        rig.stop()
        rig.probe.terminate()
        rig.probe.wait(10)
        shutil.copyfile(file, os.path.join(folder, "finished.mp4"))
        shutil.copyfile(rig.probe_log, os.path.join(folder, "probe.log"))
        return kept
    finally:
        rig.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--at", type=float, default=20.0,
                        help="seconds into the recording before the engine is held")
    parser.add_argument("--after", type=float, default=5.0,
                        help="seconds recorded after the copy, before the stop")
    parser.add_argument("--engine", help="an installed tree's kelvora-engine instead of the "
                        "build's (the tools still come from --build)")
    parser.add_argument("folder")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    missing = missing_build(build)
    if missing:
        sys.exit("crash_left_pair: %s lacks %s; build it first" % (build, ", ".join(missing)))
    kept = make_pair(build, args.folder, args.at, args.after,
                     os.path.abspath(args.engine) if args.engine else None)
    print("%s: left.mp4 copied %.2f s into the recording, finished.mp4 %.1f s later" % (
        args.folder, kept, args.after))


if __name__ == "__main__":
    main()
