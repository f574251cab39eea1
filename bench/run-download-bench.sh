#!/usr/bin/env bash
# Builds and runs the download benchmark: a 1 GiB file from the local test server over
# HTTP and HTTPS with the BackgroundDownloader and with curl, and its MD5 with
# ComputeFileMd5 and with `openssl md5`.
#   bash bench/run-download-bench.sh [--size-mib N] [--rounds N] [--dir FOLDER]
# FOLDER must be on disk with room for two copies of the file (default: the build folder).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_GUI=OFF >/dev/null
ninja -C "$build" -j2 download_bench
dir="$build/bench-data"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
mkdir -p "$dir"
"$build/bench/download_bench" --dir "$dir" "${args[@]}"
