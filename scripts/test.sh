#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#   1. the normal build, every test (GUI tests on Qt's offscreen platform, real-display tests
#      on a private Xvfb server);
#   2. the Debian package, built and checked (scripts/package_test.sh);
#   3. the AddressSanitizer + UndefinedBehaviorSanitizer build, every test again;
#   4. the libFuzzer build of the fuzzers alone (clang), a short run of each over its kept corpus.
# At the end (or at the first failure) it prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
stage_start=$SECONDS
# Ends the stage that began at stage_start under the name given.
stage_done() {
  stages+=("$(printf '%-22s %5d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
report() {
  local status=$?
  [ ${#stages[@]} -eq 0 ] && return
  echo "test.sh: time per stage"
  printf '  %s\n' "${stages[@]}"
  printf '  %-22s %5d s\n' total "$SECONDS"
  [ "$status" -eq 0 ] || echo "test.sh: failed in the stage after the last one listed"
}
trap report EXIT

scripts/setup.sh
stage_done setup

jobs=$(nproc)
# run_suite <name> <build dir> <targets ("" for all)> <cmake options>...
run_suite() {
  local name=$1 dir=$2 targets=$3; shift 3
  cmake -S . -B "$dir" -G Ninja "$@"
  # shellcheck disable=SC2086 # the targets are words
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
  stage_done "$name build"
  # One private X server for the tests that read real screen pixels. It must not reset when
  # its last client leaves: every test runs in a process of its own and connects anew.
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 ${CTEST_EXTRA:-}
  stage_done "$name tests"
}

run_suite normal build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Debian package: built and checked by lintian; installed and removed again where CI is set.
scripts/package_test.sh
stage_done package
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_suite sanitizer build-asan "" -DCMAKE_BUILD_TYPE=Debug -DTESSAPLUME_SANITIZE=ON -DTESSAPLUME_BENCH=OFF
# The fuzzers need only the libraries they link, not the programs.
CC=clang CXX=clang++ run_suite fuzz build-fuzz fuzzers -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAPLUME_FUZZ=ON \
  -DTESSAPLUME_TESTS=OFF -DTESSAPLUME_GUI=OFF -DTESSAPLUME_BENCH=OFF
echo "test.sh: all suites passed"
