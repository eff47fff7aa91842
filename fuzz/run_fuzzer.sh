#!/usr/bin/env bash
# Runs one fuzz target over its seed corpus.
#   run_fuzzer.sh <fuzzer> <seed folder> <work folder> [libFuzzer options...]
# New inputs go to <work>/corpus, so the seeds in the repository stay as they are; a crash, leak
# or sanitizer report leaves its input in <work>/findings and makes the run fail. The dictionary
# <seed folder>.dict is used when it exists. libFuzzer prints its final statistics
# (stat::number_of_executed_units is the number of executions).
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
shift 3
mkdir -p "$work/corpus" "$work/findings"
# The inputs are small, so a small quarantine still catches use after free, at a third less time.
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# A single input that runs for a minute is a hang, even on a machine busy with other work.
options=(-artifact_prefix="$work/findings/" -print_final_stats=1 -timeout=60 -rss_limit_mb=2048)
if [ -f "$seeds.dict" ]; then options+=(-dict="$seeds.dict"); fi
exec "$fuzzer" "${options[@]}" "$@" "$work/corpus" "$seeds"
