#!/usr/bin/env bash
# Runs the libFuzzer campaigns, one fuzzer at a time (the machine's cores are shared).
#
#   scripts/fuzz.sh [--merge] SECONDS [FUZZER...]
#
# Builds the fuzz tree (clang, ASan + UBSan + libFuzzer) and runs each named fuzzer, or every
# fuzzer of tests/fuzz, for SECONDS. The kept seeds in tests/fuzz/corpus/<name>/ are only read;
# new inputs go to a scratch folder outside the repository, where the corpus grows from run to
# run. With --merge, the inputs that reach new code are minimised into the kept corpus
# afterwards (libFuzzer -merge=1 adds only inputs that add coverage, so it stays small).
#
# One summary line per fuzzer: executions, executions per second, corpus size, coverage and the
# crashes (out-of-memory included), timeouts, leaks and sanitizer reports found. The script exits non-zero when any
# fuzzer found one of them; the reproducer stays in the scratch folder and its path is printed.
#
# Environment: TESSAPLUME_FUZZ_BUILD (build folder, default build-fuzz-campaign in the checkout),
# TESSAPLUME_FUZZ_SCRATCH (scratch folder, default /tmp/tessaplume-fuzz).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAPLUME_FUZZ_BUILD:-$repo/build-fuzz-campaign}
scratch=${TESSAPLUME_FUZZ_SCRATCH:-/tmp/tessaplume-fuzz}

merge=0
if [[ ${1:-} == --merge ]]; then
  merge=1
  shift
fi
if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [--merge] SECONDS [FUZZER...]" >&2
  exit 2
fi
seconds=$1
shift
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(sed -n 's/^tessaplume_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' "$repo/tests/fuzz/CMakeLists.txt")
fi
for t in "${targets[@]}"; do
  if [[ ! -d $repo/tests/fuzz/corpus/$t ]]; then
    echo "fuzz.sh: no fuzzer named $t (no tests/fuzz/corpus/$t)" >&2
    exit 2
  fi
done

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSAPLUME_FUZZ=ON -DTESSAPLUME_TESTS=OFF -DTESSAPLUME_GUI=OFF -DTESSAPLUME_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The value of "stat::<name>:" in a libFuzzer log, or "?" when the run ended before printing it.
fuzz_stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1 | grep . || echo "?"; }

summaries=()
failed=0
for t in "${targets[@]}"; do
  bin=$(find "$build/tests/fuzz" -maxdepth 1 -type f -name "$t" | head -n 1)
  run=$scratch/$t
  artifacts=$run/artifacts-$(date +%Y%m%d-%H%M%S)
  mkdir -p "$run/corpus" "$artifacts"
  log=$artifacts/fuzz.log
  echo "fuzz.sh: $t for ${seconds}s, log $log"
  start=$(date +%s)
  status=0
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$run/corpus" "$repo/tests/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  took=$(($(date +%s) - start))

  execs=$(fuzz_stat number_of_executed_units "$log")
  rate=$(fuzz_stat average_exec_per_sec "$log")
  # The last status line carries the coverage and the corpus held in memory.
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$last")
  crashes=$(find "$artifacts" -name 'crash-*' -o -name 'oom-*' | wc -l)
  timeouts=$(find "$artifacts" -name 'timeout-*' | wc -l)
  leaks=$(find "$artifacts" -name 'leak-*' | wc -l)
  # AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer reports.
  reports=$(grep -cE '^==[0-9]+==ERROR: |runtime error: ' "$log" || true)
  line="$t: ${took}s, ${execs} executions, ${rate} exec/s, corpus ${corpus:-?}, cov ${cov:-?}"
  line+=", crashes ${crashes}, timeouts ${timeouts}, leaks ${leaks}, sanitizer reports ${reports}"
  if [[ $status -ne 0 || $crashes -ne 0 || $timeouts -ne 0 || $leaks -ne 0 || $reports -ne 0 ]]; then
    failed=1
    line+=", exit status $status"
    for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/oom-* "$artifacts"/timeout-*; do
      [[ -e $f ]] && line+=$'\n'"  reproducer: $f"
    done
    line+=$'\n'"  log: $log"
  elif [[ $merge -eq 1 ]]; then
    before=$(find "$repo/tests/fuzz/corpus/$t" -type f | wc -l)
    "$bin" -merge=1 -rss_limit_mb=2048 -timeout=10 "$repo/tests/fuzz/corpus/$t" "$run/corpus" \
      >"$artifacts/merge.log" 2>&1
    after=$(find "$repo/tests/fuzz/corpus/$t" -type f | wc -l)
    line+=", merged $((after - before)) inputs into tests/fuzz/corpus/$t"
  fi
  echo "$line" | tee -a "$scratch/summary.txt"
  summaries+=("$line")
done

echo
echo "fuzz.sh summary (${seconds}s per fuzzer):"
printf '%s\n' "${summaries[@]}"
exit $failed
