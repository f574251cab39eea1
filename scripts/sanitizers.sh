#!/usr/bin/env bash
# Runs the tests again in builds made with sanitizers:
#   address,undefined  every test (build-asan/); any report or leak fails the test
#   thread             the tests that run work on other threads (build-tsan/)
# Usage: scripts/sanitizers.sh [asan|tsan|all]   (default all)
# Only test programs are built (no benchmarks); the thread build only the threaded tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
which=${1:-all}
jobs=$(nproc)

# Small optimisation keeps the sanitized programs quick without slowing the build much.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g"
        -DUPDATER_BUILD_TESTS=ON -DUPDATER_BUILD_BENCH=OFF ${SANITIZER_CMAKE_ARGS:-})

# A report ends the process with a failing code, so ctest marks the test failed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# The window tests need an X server: use the screen there is, else a virtual one.
with_display() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x800x24" "$@"
  else
    "$@"
  fi
}

run_asan() {
  local build=${ASAN_BUILD_DIR:-build-asan}
  echo "== address,undefined: every test ($build)"
  cmake -S . -B "$build" "${common[@]}" -DUPDATER_SANITIZE=address,undefined
  cmake --build "$build" -j "$jobs"
  with_display ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

# The tests whose code runs on more than one thread: the HTTP client and downloader,
# the rings and install thread, the engine. New test files with these names join in.
tsan_pattern='http_request|download|ring|install_thread|update_manager|engine|poll'

run_tsan() {
  local build=${TSAN_BUILD_DIR:-build-tsan}
  echo "== thread: threaded tests ($build)"
  cmake -S . -B "$build" "${common[@]}" -DUPDATER_SANITIZE=thread -DUPDATER_BUILD_GUI=OFF
  local targets=()
  local source name
  for source in tests/updatemanager/*_test.cpp; do
    name=$(basename "$source" .cpp)
    if [[ $name =~ $tsan_pattern ]]; then targets+=("updatemanager_$name"); fi
  done
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no threaded tests found"
    return 0
  fi
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
  # Test names carry no program name; the programs not built here show up as
  # "<program>_NOT_BUILT" and are left out.
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -E '_NOT_BUILT$'
}

case $which in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
