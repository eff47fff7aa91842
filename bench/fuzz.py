#!/usr/bin/env python3
"""Long fuzzing run: each libFuzzer target for a number of executions, with the figures.

Needs a build with the fuzz targets:
  CC=clang CXX=clang++ cmake -S . -B build-san -DKELVORA_SANITIZE=ON -DKELVORA_FUZZ=ON
  cmake --build build-san --target fuzz_control_channel fuzz_session_answer fuzz_text

Usage: python3 bench/fuzz.py [--build build-san] [--runs 10000000] [--max-seconds 0]
                             [--jobs 1] [--workers 1] [--max-len 0] [target ...]

Each target starts from its seed corpus (fuzz/corpus/<target>) and keeps what it finds in
<build>/fuzz-bench/<target>/corpus, so later runs go on from there. A crash, leak, time-out or
sanitizer report stops the target and leaves its input in <build>/fuzz-bench/<target>/findings
(slow-unit-* files there only note inputs that once took long, on a busy machine usually for
want of CPU). Prints one line per target: executions, seconds, executions per second, findings,
and the exit status. --max-seconds 0 means no time limit. Exits non-zero when any target found
something.

--workers N runs each target as N libFuzzer processes side by side (one per core is right), for
targets slow enough that one core takes hours. They share the corpus folder, each runs its share
of --runs, and the executions are summed from their logs (<work>/fuzz-<i>.log). --max-len caps
an input's length (libFuzzer's default lets inputs grow to 4096 bytes).
"""

import argparse
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import time

TARGETS = ["fuzz_control_channel", "fuzz_session_answer", "fuzz_text"]


def executions_in(text):
    found = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
    return int(found[-1]) if found else None


def run(root, build, target, runs, max_seconds, workers, max_len):
    fuzzer = os.path.join(build, "fuzz", target)
    if not os.path.exists(fuzzer):
        return target, None, 0.0, -1, "not built: " + fuzzer
    work = os.path.join(build, "fuzz-bench", target)
    seeds = os.path.join(root, "fuzz", "corpus", target)
    log_path = os.path.join(build, "fuzz-bench", target + ".log")
    os.makedirs(work, exist_ok=True)
    for old in glob.glob(os.path.join(work, "fuzz-*.log")):
        os.remove(old)
    command = [os.path.join(root, "fuzz", "run_fuzzer.sh"), fuzzer, seeds, work,
               "-max_total_time=%d" % max_seconds, "-runs=%d" % -(-runs // workers)]
    if max_len:
        command.append("-max_len=%d" % max_len)
    if workers > 1:
        # Each job logs to fuzz-<i>.log in the current folder.
        command += ["-jobs=%d" % workers, "-workers=%d" % workers]
    began = time.monotonic()
    with open(log_path, "w") as log:
        status = subprocess.call(command, stdout=log, stderr=subprocess.STDOUT, cwd=work)
    seconds = time.monotonic() - began
    logs = [log_path] if workers <= 1 else sorted(glob.glob(os.path.join(work, "fuzz-*.log")))
    executions, reports = 0, 0
    for path in logs:
        with open(path, errors="replace") as log:
            text = log.read()
        done = executions_in(text)
        if done is None:
            executions = None
            break
        executions += done
        reports += len(re.findall(r"^==\d+==\s*ERROR|^SUMMARY: ", text, re.M))
    if reports and status == 0:
        status = "reports in the logs"
    findings = len([f for f in os.listdir(os.path.join(work, "findings"))
                    if not f.startswith("slow-unit-")])
    if status != 0:
        status = "exit %s, see %s" % (status, log_path)
    return target, executions, seconds, findings, status


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build-san"))
    parser.add_argument("--runs", type=int, default=10_000_000)
    parser.add_argument("--max-seconds", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=1, help="targets run side by side")
    parser.add_argument("--workers", type=int, default=1, help="processes per target")
    parser.add_argument("--max-len", type=int, default=0, help="longest input, in bytes")
    parser.add_argument("targets", nargs="*", default=TARGETS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    print("%-22s %12s %9s %10s %9s  %s" % ("target", "executions", "seconds", "exec/s", "findings", "status"))
    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = [pool.submit(run, root, build, t, args.runs, args.max_seconds, args.workers,
                            args.max_len)
                for t in args.targets]
        for job in jobs:
            target, executions, seconds, findings, status = job.result()
            rate = "%.0f" % (executions / seconds) if executions and seconds > 0 else "-"
            print("%-22s %12s %9.1f %10s %9s  %s" % (
                target, executions if executions is not None else "-", seconds, rate,
                findings if findings >= 0 else "-", "ok" if status == 0 else status), flush=True)
            failed = failed or status != 0 or findings != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
