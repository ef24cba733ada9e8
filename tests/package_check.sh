#!/bin/sh
# The Debian package holds the program and its manual page, and kivo-ics with
# its own where the build made it: the programs stripped, the pages compressed
# as made from the source, the copyright file and the changelog of the
# package's version, in Section utils. With "lintian" as the third argument,
# lintian finds no error in it instead (its warnings are shown, and pass);
# without lintian installed that check is skipped (status 77), unless
# KIVO_REQUIRE_CHECKERS is set (.ci/run sets it), which makes it a failure.
#
#   tests/package_check.sh BUILD_DIR SOURCE_DIR [lintian]
set -eu
build=$1
source=$2
mode=${3:-contents}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "$*"; exit 1; }

if [ "$mode" = lintian ] && ! command -v lintian >/dev/null; then
    [ -z "${KIVO_REQUIRE_CHECKERS:-}" ] || fail "lintian is not installed (Debian package lintian)"
    echo "lintian is not installed (Debian package lintian): not checked"
    exit 77
fi

cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/*.deb)

if [ "$mode" = lintian ]; then
    # Tags are "E: package: tag ..."; root is told it should not be root.
    report=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges') || true
    [ -z "$report" ] || echo "$report"
    if echo "$report" | grep -q '^E: '; then
        fail "lintian finds errors in $deb"
    fi
    exit 0
fi

contents=$(dpkg-deb -c "$deb")
root=$out/root
dpkg-deb -x "$deb" "$root"
has() { [ -f "$root/$1" ] || fail "no $1 in $deb: $contents"; }

programs=usr/bin/kivo
pages=kivo.1
if [ -x "$build/kivo-ics" ]; then
    programs="$programs usr/bin/kivo-ics"
    pages="$pages kivo-ics.1"
fi
for program in $programs; do
    has "$program"
    ! readelf -S "$root/$program" | grep -q -e '\.symtab' -e '\.debug_' || fail "$program is not stripped in $deb"
done
for page in $pages; do
    has "usr/share/man/man1/$page.gz"
    [ ! -e "$root/usr/share/man/man1/$page" ] || fail "$page is in $deb uncompressed"
    gzip -dc "$root/usr/share/man/man1/$page.gz" | cmp -s - "$source/man/$page" ||
        fail "$page.gz in $deb is not man/$page compressed"
    # No name (the flags byte) and no time: the same page gives the same bytes.
    [ "$(od -An -tu1 -j3 -N5 "$root/usr/share/man/man1/$page.gz" | tr -s ' ')" = " 0 0 0 0 0" ] ||
        fail "$page.gz in $deb holds a name or a time (gzip -n)"
done

has usr/share/bash-completion/completions/kivo
has usr/share/zsh/vendor-completions/_kivo
has usr/share/fish/vendor_completions.d/kivo.fish

doc=usr/share/doc/kivo
has "$doc/copyright"
has "$doc/changelog.gz"
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$root/$doc/changelog.gz" | head -n 1 | grep -q "^kivo ($version) " ||
    fail "the changelog has no entry for $version first: add one to package/changelog"
section=$(dpkg-deb -f "$deb" Section)
[ "$section" = utils ] || fail "Section $section in $deb, not utils"
