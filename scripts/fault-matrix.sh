#!/usr/bin/env bash
# Runs the fault matrix (tests/faultmatrix/fault_matrix.py): the built updater under a
# virtual X server against the local test server, one fault per case. Arguments go to
# the matrix (for example --only drops stall). The results table is written to
# build/fault-matrix.md; docs/fault-matrix.md keeps the latest one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
if [ ! -x "$build/app/updater" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
  cmake --build "$build" -j "$(nproc)" --target updater
fi

run=(python3 tests/faultmatrix/fault_matrix.py --updater "$build/app/updater" --results "$build/fault-matrix.md" "$@")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}")
fi
"${run[@]}"
