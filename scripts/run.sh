#!/usr/bin/env bash
# Builds the updater and shows one whole update of a sample product: the local
# resources server announces version 2.0 of "demo-product", the product (1.0)
# starts the updater, whose window downloads and installs the release, and the
# product is started again, now at 2.0. Without a screen (no DISPLAY) the window
# is shown on a virtual one and a screenshot of it is saved.
set -euo pipefail
cd "$(dirname "$0")/.."
source_root=$(pwd)

bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_GUI=ON
cmake --build "$build" -j "$(nproc)" --target updater
updater="$(cd "$build" && pwd)/app/updater"
snapshot_dir="$(cd "$build" && pwd)/demo"
mkdir -p "$snapshot_dir"

# Everything the demo writes stays in one temporary folder: the served release,
# the downloads, the installed product.
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-demo.XXXXXX")
server_pid=""
xvfb_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cp -r demo/releases "$work/releases"
python3 tests/testserver/resources_api.py --releases "$work/releases" --port 0 --quiet >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q READY "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/^PORT/ {print $2}' "$work/server.out")
[ -n "$port" ] || { echo "The resources server did not start" >&2; exit 1; }

# A payload after the installer's last command (never read by the shell) and a slow
# transfer (8 KB pieces, 120 ms apart), so that the download can be watched. The
# trailing "/install-demo-product-2.0.sh" of the link only names the downloaded file.
installer=install-demo-product-2.0.sh
head -c 131072 /dev/zero | tr '\0' '#' >>"$work/releases/demo-product/$installer"
cat >"$work/releases/demo-product/release.json" <<JSON
{
  "product_sku": "demo-product",
  "name": "Demo Product",
  "version": "2.0",
  "resources_site_link": "https://www.norvale.example/demo-product",
  "permalink": "http://127.0.0.1:$port/demo-product/$installer?slow=120&piece=8192&as=/$installer"
}
JSON
echo "Resources server on http://127.0.0.1:$port announces:"
python3 -c 'import json, sys, urllib.request
answer = json.load(urllib.request.urlopen(sys.argv[1]))
for product in answer["resources"]:
    print("  %s %s, installer %s (%s bytes, MD5 %s)" % (product["product_sku"], product["version"],
          product["permalink"].split("?")[0], product["size"], product["checksum"]))' \
    "http://127.0.0.1:$port/api/resources/soft/demo-product/windows/latest"

if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 99 140); do [ -e "/tmp/.X$n-lock" ] || break; done
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    echo "No screen: the window is shown on the virtual screen $DISPLAY"
fi

export DEMO_INSTALL_DIR="$work/installed"
export DEMO_UPDATER="$updater"
export DEMO_SERVER="http://127.0.0.1:$port"
export UPDATER_DOWNLOADS_DIR="$work/Downloads"
export UPDATER_PROGRAMDATA_DIR="$work/ProgramData"
mkdir -p "$DEMO_INSTALL_DIR" "$UPDATER_DOWNLOADS_DIR"
echo 1.0 >"$DEMO_INSTALL_DIR/version"

echo
"$source_root/demo/product.sh" --project "My Song.song" &
product_pid=$!

# Photograph the window while it downloads.
screenshot="$snapshot_dir/updater-window.png"
rm -f "$screenshot"
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Auto Update$' 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ]; then
        sleep 0.8
        import -window "$window" "$screenshot" 2>/dev/null || import -window root "$screenshot" 2>/dev/null || true
        break
    fi
    kill -0 "$product_pid" 2>/dev/null || break
    sleep 0.1
done

status=0
wait "$product_pid" || status=$?
echo
[ -f "$screenshot" ] && echo "Screenshot of the updater window: $screenshot"
echo "Installed version now: $(cat "$DEMO_INSTALL_DIR/version")"
exit "$status"
