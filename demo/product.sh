#!/bin/sh
# The demo product: a program that reads its installed version and, while an
# update may be waiting, hands itself over to the updater, which starts it again
# with the same arguments (plus "--disable-auto-update" when the update failed).
#
# Needs DEMO_INSTALL_DIR (its installation folder), DEMO_UPDATER (the updater
# program) and DEMO_SERVER (the resources server).
version=$(cat "$DEMO_INSTALL_DIR/version" 2>/dev/null || echo 1.0)
echo "Demo Product $version started with: $*"

for argument in "$@"; do
    if [ "$argument" = "--disable-auto-update" ]; then
        echo "Demo Product $version: auto-update disabled for this run"
        exit 0
    fi
done

if [ "$version" = "1.0" ]; then
    echo "Demo Product $version: asking the updater for a newer version"
    exec "$DEMO_UPDATER" --product-sku demo-product --server "$DEMO_SERVER" -- "$0" "$@"
fi
echo "Demo Product $version: up to date, running"
