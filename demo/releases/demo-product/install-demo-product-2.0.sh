#!/bin/sh
# The demo product's installer, version 2.0. Accepts the silent switches
# (/VERYSILENT /NORESTART) like any installer the updater runs; it "installs"
# by writing the new version into the product's folder.
echo "Installer for Demo Product 2.0 running with: $*"
sleep 2
mkdir -p "$DEMO_INSTALL_DIR" && echo 2.0 > "$DEMO_INSTALL_DIR/version"
exit 0
