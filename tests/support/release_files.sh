#!/usr/bin/env bash
# The release files as a distribution checks them. Skips itself (status 77) where a checker is
# not installed; scripts/setup.sh installs them all.
#   release_files.sh metadata METAINFO DESKTOP MANPAGE...   AppStream, desktop entry, manual pages
#   release_files.sh package CPACK_CONFIG                   lintian on a freshly made .deb, and
#                                                           the library's path in frequenz(1)
set -euo pipefail

need() {
    for tool in "$@"; do
        command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}
# Fails with the checker's words when it said anything at all.
quiet() {
    local said
    said=$("$@" 2>&1) || { echo "$said"; echo "FAIL: $*"; exit 1; }
    if [ -n "$said" ]; then echo "$said"; echo "FAIL: $* is not silent"; exit 1; fi
}

mode=$1
shift
case $mode in
metadata)
    need appstreamcli desktop-file-validate man
    metainfo=$1 desktop=$2
    shift 2
    said=$(appstreamcli validate --no-net "$metainfo" 2>&1) || { echo "$said"; exit 1; }
    echo "$said"
    # Errors and warnings fail; info and pedantic notes do not.
    if grep -qE '^(E|W):' <<< "$said"; then echo "FAIL: appstreamcli has errors or warnings"; exit 1; fi
    quiet desktop-file-validate "$desktop"
    for page in "$@"; do
        # As lintian renders a manual page: any warning of man or groff fails.
        quiet sh -c 'LC_ALL=C.UTF-8 MANROFFSEQ="" MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" > /dev/null' sh "$page"
        man -l "$page" 2>/dev/null | grep -q '^NAME' || { echo "FAIL: $page renders without a NAME"; exit 1; }
    done
    echo "metadata and manual pages clean"
    ;;
package)
    need cpack lintian dpkg-deb
    config=$1
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cpack -G DEB --config "$config" -B "$dir" > "$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log"; exit 1; }
    deb=$(ls "$dir"/*.deb)
    status=0
    said=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
    grep -v 'running with root privileges' <<< "$said" || true
    [ "$status" -eq 0 ] || { echo "FAIL: lintian found errors or warnings"; exit 1; }
    echo "lintian: no errors, no warnings in $(basename "$deb")"
    # frequenz(1) names the library where this package, of its architecture, puts it.
    named=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/frequenz.1.gz | gunzip \
            | sed -n 's/^\.I \(\/.*libTORMA[^ ]*\)$/\1/p' | sed 's/\\-/-/g')
    [ -n "$named" ] || { echo "FAIL: frequenz(1) names no libTORMA"; exit 1; }
    dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qxF ".$named" \
        || { echo "FAIL: frequenz(1) names $named, which $(basename "$deb") does not hold"; exit 1; }
    echo "frequenz(1) names $named, which $(basename "$deb") holds"
    ;;
*)
    echo "usage: $0 metadata|package ..." >&2
    exit 2
    ;;
esac
