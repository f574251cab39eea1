#!/usr/bin/env bash
# Builds the lock-free rings and the install thread with ThreadSanitizer in a
# build folder of their own and runs their tests there.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TSAN_BUILD_DIR:-build-tsan}
jobs=${TSAN_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_SANITIZE=thread \
      -DUPDATER_BUILD_GUI=OFF -DUPDATER_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs" --target updatemanager_spsc_ring_test updatemanager_install_thread_test

# A report is a failure; TSan's own exit code makes ctest see it.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -R '^(SpscRingTest|InstallJobTest|InstallWorkerTest)\.'
