#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (address and undefined-behaviour
# checks, build-fuzz/) and runs each one for a bounded time from its seed corpus
# in fuzz/corpus/<target>/. A crash, leak, time-out or sanitizer report fails the
# run; the input that caused it is kept in build-fuzz/artifacts/<target>/.
#   FUZZ_SECONDS   seconds per target (default 30)
#   FUZZ_TARGETS   targets to run, blank-separated (default: every fuzz/*_fuzzer.cpp)
#   further arguments are handed to every libFuzzer run (for example -jobs=2)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh clang libclang-rt-14-dev
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DUPDATER_BUILD_FUZZERS=ON -DUPDATER_BUILD_GUI=OFF -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target fuzzers

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<< "$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/*_fuzzer.cpp; do
    name=$(basename "$source" _fuzzer.cpp)
    targets+=("$name")
  done
fi

# Targets that need a file write it to memory, not to a disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for name in "${targets[@]}"; do
  work="$build/corpus/$name"       # grows from run to run; the seeds stay as committed
  artifacts="$build/artifacts/$name/"
  log="$build/logs/$name.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  seeds=()
  if [ -d "fuzz/corpus/$name" ]; then seeds=("fuzz/corpus/$name"); fi
  start=$(date +%s)
  if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts" -print_final_stats=1 "$@" "$work" "${seeds[@]}" > "$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz_$name: ok, ${runs:-?} runs in $(( $(date +%s) - start )) s, corpus $(ls "$work" | wc -l) files"
  else
    echo "fuzz_$name: FAILED (log $log, inputs in $artifacts)"
    grep -E 'ERROR:|runtime error|SUMMARY|Test unit written' "$log" | head -20 || tail -30 "$log"
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, no findings"
