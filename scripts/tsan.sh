#!/usr/bin/env bash
# Builds the threaded code with ThreadSanitizer in a build folder of its own and
# runs the tests of whatever runs on more than one thread there: the lock-free
# rings and the install thread, the HTTP client, the background downloader and
# its file buffer (which hashes on a thread of its own),
# and the engine. Only those test programs are built; new test files whose names
# match the pattern below join in.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TSAN_BUILD_DIR:-build-tsan}
jobs=${TSAN_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_SANITIZE=thread \
      -DUPDATER_BUILD_GUI=OFF -DUPDATER_BUILD_BENCH=OFF

pattern='spsc_ring|install_thread|http_request|background_downloader|download|write_buffer|update_manager|engine|poll'
targets=()
for source in tests/updatemanager/*_test.cpp; do
  name=$(basename "$source" .cpp)
  if [[ $name =~ $pattern ]]; then targets+=("updatemanager_$name"); fi
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# A report is a failure; TSan's own exit code makes ctest see it. Test names carry
# no program name: the programs not built here show up as "<program>_NOT_BUILT"
# and are left out.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -E '_NOT_BUILT$'
