#!/usr/bin/env bash
# Builds the updater and starts it on a sample command line.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target updater
"$build/app/updater" --product-sku sample-product -- /bin/echo "sample product started again" || true
