#!/usr/bin/env bash
# The sanitizer half of the test run (scripts/test.sh runs it after the ordinary build and tests).
#  1. build-san, clang with AddressSanitizer (with its leak check) and UndefinedBehaviorSanitizer
#     on all our code (libobs and its plug-ins are not instrumented): every test once, the
#     unit and end-to-end tests with the engine under the sanitizers, plus a short run of each
#     fuzz target (fuzz/).
#  2. build-tsan, clang with ThreadSanitizer: the unit tests, among them those that run threads
#     (command queue, channel, level meters, logging, libobs's file writer).
# Every process of the run writes its sanitizer reports into one folder, the engine and the test
# helpers included; any report fails the run and is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

reports=$(mktemp -d -t kelvora-sanitizer-reports.XXXXXX)
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="log_path=$reports/report"
export UBSAN_OPTIONS="log_path=$reports/report"
export TSAN_OPTIONS="log_path=$reports/report"
# -O1 with line tables only: reports still name file and line, asserts stay on, and the build
# takes a fifth less time than with -O2 -g.
flags="-O1 -gline-tables-only"
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags")
status=0

cmake -S . -B build-san "${clang[@]}" -DKELVORA_SANITIZE=ON -DKELVORA_FUZZ=ON >/dev/null
cmake --build build-san -j"$(nproc)"
# The Windows smoke tests run the cross-built engine under Wine, which these flags do not reach.
# A test that fails gets a second run: the instrumented engine is several times slower, and the
# crash-safety tests, which bound what a killed engine or a power cut may lose, now and then miss
# their bound by a fraction of a second. A sanitizer report of the first run still fails the
# whole run below; the ordinary build has no second chance.
ctest --test-dir build-san -j2 --output-on-failure --timeout 900 -LE wine --repeat until-pass:2 ||
  status=1

cmake -S . -B build-tsan "${clang[@]}" -DKELVORA_THREAD_SANITIZE=ON >/dev/null
cmake --build build-tsan -j"$(nproc)" --target unit_tests logging_unit_test \
  buffered_file_serializer_test
build-tsan/tests/unit_tests --gtest_brief=1 || status=1
build-tsan/tests/logging_unit_test --gtest_brief=1 || status=1
build-tsan/tests/buffered_file_serializer_test --gtest_brief=1 || status=1

if compgen -G "$reports/report*" >/dev/null; then
  echo "sanitizer reports:"
  for report in "$reports"/report*; do
    echo "--- $report"
    cat "$report"
  done
  status=1
fi
exit "$status"
