#!/usr/bin/env bash
# Installs the Debian packages the updater needs to build, test and run.
# Idempotent: packages that are already installed are skipped. Arguments name
# further packages that one script alone needs (the fuzzers' clang, for example).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  juce-modules-source
  libpoco-dev libboost-dev libboost-filesystem-dev libssl-dev openssl
  libgtest-dev googletest
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libfreetype-dev libfontconfig1-dev
  xvfb xdotool x11-apps imagemagick fonts-dejavu-core
  curl python3 zip unzip ca-certificates time
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
