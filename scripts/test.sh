#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#   1. the normal build, every test (GUI tests on Qt's offscreen platform, real-display tests
#      on a private Xvfb server);
#   2. the AddressSanitizer + UndefinedBehaviorSanitizer build, every test again;
#   3. the libFuzzer build (clang), a short run of each fuzzer over its kept corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  # One private X server for the tests that read real screen pixels. It must not reset when
  # its last client leaves: every test runs in a process of its own and connects anew.
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 ${CTEST_EXTRA:-}
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Debian package: built and checked by lintian; installed and removed again where CI is set.
scripts/package_test.sh
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSAPLUME_SANITIZE=ON -DTESSAPLUME_BENCH=OFF
CC=clang CXX=clang++ run_suite build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAPLUME_FUZZ=ON \
  -DTESSAPLUME_TESTS=OFF -DTESSAPLUME_GUI=OFF -DTESSAPLUME_BENCH=OFF
echo "test.sh: all suites passed"
