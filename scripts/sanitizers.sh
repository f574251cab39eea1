#!/usr/bin/env bash
# Runs the tests again in builds made with sanitizers:
#   address,undefined  every test (build-asan/); any report or leak fails the test
#   thread             the tests that run work on other threads (scripts/tsan.sh, build-tsan/)
# Usage: scripts/sanitizers.sh [asan|tsan|all]   (default all)
# No benchmarks are built; the thread build builds only the threaded tests.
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
  # JUCE opens the X11 libraries at run time and closes them at exit, so what Xlib
  # keeps for the life of the process is reported as leaks from an unknown module,
  # which nothing tells apart from ours. The window tests (labels ui, app_gui and e2e) run with
  # leak detection off and every other check on; all other tests with it on.
  local failed=0
  with_display ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE '^(ui|e2e|app_gui)$' || failed=1
  # The sanitized window tests are several times slower; one that loses a race with
  # the X server (a click on a window still being mapped) gets a second try.
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
    with_display ctest --test-dir "$build" --output-on-failure -j "$jobs" -L '^(ui|e2e|app_gui)$' \
    --repeat until-pass:2 || failed=1
  return $failed
}

run_tsan() {
  echo "== thread: threaded tests"
  bash scripts/tsan.sh
}

case $which in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
