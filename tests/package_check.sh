#!/bin/sh
# The Debian package holds the program and its manual page, and kivo-ics with
# its own where the build made it.
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb")
echo "$contents" | grep -q '/usr/bin/kivo$' || { echo "no program in $deb"; echo "$contents"; exit 1; }
echo "$contents" | grep -q '/usr/share/man/man1/kivo.1' || { echo "no manual page in $deb"; echo "$contents"; exit 1; }
if [ -x "$build/kivo-ics" ]; then
    echo "$contents" | grep -q '/usr/bin/kivo-ics$' || { echo "no kivo-ics in $deb"; echo "$contents"; exit 1; }
    echo "$contents" | grep -q '/usr/share/man/man1/kivo-ics.1' || { echo "no kivo-ics manual page in $deb"; exit 1; }
fi
