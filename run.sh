#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Frequenz on a simulated counter circuit:
# counter-sim sweeps a reading on a pseudo-terminal that becomes COM1. Closing the window
# ends the simulator too. With --board the counter is the firmware on a simulated chip.
set -euo pipefail
cd "$(dirname "$0")"
groups=(build)
[ "${1:-}" != "--board" ] || groups+=(firmware)
scripts/setup.sh "${groups[@]}"
cmake --preset default
targets=(frequenz counter-sim)
simulator=(build/bin/counter-sim --sweep 0:90 --period-ms 1000)
if [ "${1:-}" = "--board" ]; then
    # counter-board is there where configure found simavr (and said so where not).
    if ! grep -q '^SIMAVR_FOUND:INTERNAL=1' build/CMakeCache.txt; then
        echo "counter-board is not built: it needs libsimavr-dev, gcc-avr and avr-libc (scripts/setup.sh firmware installs them)." >&2
        exit 1
    fi
    targets+=(counter-board)
    simulator=(build/bin/counter-board --sweep 0:90)
fi
cmake --build --preset default --parallel "$(nproc)" --target "${targets[@]}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: Frequenz is a desktop program; run this in a desktop session." >&2
    exit 1
fi

# The link lives in a folder of our own, made by mktemp -d, so that no other user can take its name.
dir=$(mktemp -d "${TMPDIR:-/tmp}/frequenz.XXXXXX")
link="$dir/com1"
sim=
trap 'if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT
"${simulator[@]}" --link "$link" > /dev/null &
sim=$!
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done

TORMA_COM1="$link" build/bin/frequenz
