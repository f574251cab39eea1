#!/usr/bin/env bash
# Whole-run benchmark: the real updater, from its start to the relaunch of the
# product, for a 256 MiB installer served by the local test server, against the same
# work done by hand in the same run (curl download, md5sum, running the installer).
# Prints both times, their ratio, the updater's peak RSS and CPU seconds, and the CPU
# it used while it waited for the installer (the installer sleeps WAIT_SECONDS).
#   SIZE_MIB=256 RUNS=3 WAIT_SECONDS=3 BUILD_DIR=build bash bench/whole-run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# The updater shows a window: give it a virtual screen when there is none.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

size_mib=${SIZE_MIB:-256}
runs=${RUNS:-3}
wait_seconds=${WAIT_SECONDS:-3}
build=${BUILD_DIR:-build}
updater=${UPDATER_PROGRAM:-$build/app/updater}
if [ ! -x "$updater" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
  cmake --build "$build" -j "$(nproc)" --target updater
fi
updater=$(readlink -f "$updater")

work=$(mktemp -d /tmp/whole-run-XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

sku=bench-product
mkdir -p "$work/www/$sku" "$work/home/Downloads" "$work/hand" "$work/state"

# The installer: records when it ran and how much CPU its parent (the updater) had
# used when it started and when it ended, sleeps, exits 0. Padding makes up the size.
installer="$work/www/$sku/setup.exe"
cat > "$installer" <<EOF
#!/bin/sh
ticks() { awk '{print \$14 + \$15}' /proc/\$PPID/stat; }
echo "\$(ticks)" > "$work/state/cpu-before"
sleep $wait_seconds
echo "\$(ticks)" > "$work/state/cpu-after"
exit 0
EOF
head -c $((size_mib * 1024 * 1024 - $(stat -c %s "$installer"))) /dev/urandom >> "$installer"

product="$work/product.sh"
cat > "$product" <<EOF
#!/bin/sh
date +%s.%N > "$work/state/relaunched"
EOF
chmod +x "$product"

python3 tests/testserver/server.py --root "$work/www" --quiet > "$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q READY "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$work/server.out")
base="http://127.0.0.1:$port"
cat > "$work/www/resources.json" <<EOF
{"products": [{"product_sku": "$sku", "name": "Bench", "version": "9.0.0.1",
  "resources_site_link": "http://127.0.0.1/site", "file": "$sku/setup.exe"}]}
EOF
# Warm the server's checksum cache and the page cache, so neither side pays for them.
curl -s -o /dev/null "$base/api/resources/soft/$sku/windows/latest"
cat "$installer" > /dev/null

by_hand() {
  rm -f "$work/hand/setup.exe"
  local start end
  start=$(date +%s.%N)
  curl -s -o "$work/hand/setup.exe" "$base/$sku/setup.exe"
  md5sum "$work/hand/setup.exe" > /dev/null
  chmod u+x "$work/hand/setup.exe"
  "$work/hand/setup.exe" /VERYSILENT /NORESTART
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
}

with_updater() {
  rm -f "$work/state/relaunched" "$work/state/cpu-after" "$work/home/Downloads/"*
  local start
  start=$(date +%s.%N)
  env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" UPDATER_DOWNLOADS_DIR="$work/home/Downloads" \
      UPDATER_PROFILE_DIR="$work/home" UPDATER_PROGRAMDATA_DIR="$work/programdata" \
      /usr/bin/time -v -o "$work/state/time.txt" \
      "$updater" --product-sku "$sku" --server "$base" -- "$product" > "$work/state/updater.out" 2>&1
  if [ ! -s "$work/state/relaunched" ]; then
    echo "the updater did not start the product again" >&2
    cat "$work/state/updater.out" >&2
    exit 1
  fi
  # A build without the window starts the product again without updating: no figure.
  if [ ! -s "$work/state/cpu-after" ]; then
    echo "the updater did not run the installer (is $updater built with the window?)" >&2
    cat "$work/state/updater.out" >&2
    exit 1
  fi
  echo "$start $(cat "$work/state/relaunched")" | awk '{printf "%.3f", $2 - $1}'
}

hand_times=()
updater_times=()
rss=()
cpu=()
wait_cpu=()
hz=$(getconf CLK_TCK)
for i in $(seq "$runs"); do
  hand_times+=("$(by_hand)")
  updater_times+=("$(with_updater)")
  rss+=("$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/state/time.txt")")
  user=$(sed -n 's/^\s*User time (seconds): //p' "$work/state/time.txt")
  system=$(sed -n 's/^\s*System time (seconds): //p' "$work/state/time.txt")
  cpu+=("$(echo "$user $system" | awk '{printf "%.2f", $1 + $2}')")
  wait_cpu+=("$(echo "$(cat "$work/state/cpu-before") $(cat "$work/state/cpu-after") $hz" \
                | awk '{printf "%.3f", ($2 - $1) / $3}')")
  echo "run $i: by hand ${hand_times[-1]} s, updater ${updater_times[-1]} s, peak RSS $((${rss[-1]} / 1024)) MiB," \
       "CPU ${cpu[-1]} s, CPU while the installer ran ${wait_cpu[-1]} s"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
hand=$(median "${hand_times[@]}")
upd=$(median "${updater_times[@]}")
echo
echo "whole run, ${size_mib} MiB installer, installer waits ${wait_seconds} s, median of $runs:"
echo "  by hand (curl + md5sum + installer): $hand s"
echo "  updater (start to relaunch):         $upd s"
echo "  ratio updater / by hand:             $(echo "$upd $hand" | awk '{printf "%.2f", $1 / $2}')"
echo "  updater peak RSS:                    $(( $(median "${rss[@]}") / 1024 )) MiB"
echo "  updater CPU (user + system):         $(median "${cpu[@]}") s"
echo "  updater CPU while the installer ran: $(median "${wait_cpu[@]}") s of ${wait_seconds} s"
