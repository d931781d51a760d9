#!/usr/bin/env bash
# Figures of the Windows program under Wine in Xvfb, for each architecture built: the sizes of
# frequenz.exe, TORMA.dll, the installer and the zip; the time from starting frequenz.exe to
# its window shown (five starts in a warm prefix); and the intervals of 60 ticks, from the times
# at which the scripted TORMA.dll of the tests saw each tick's first READBYTE.
#   scripts/bench-wine.sh [BUILDS]   BUILDS holds windows-<arch>/ (default: build/tests/windows,
#                                    which ctest --preset wine fills)
set -euo pipefail
cd "$(dirname "$0")/.."
builds=$(cd "${1:-build/tests/windows}" && pwd)
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wine32=$(command -v wine || echo /usr/lib/wine/wine)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap cleanup EXIT

scripts/wine-prefix.sh "$work" > /dev/null
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp > "$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display") WINEPREFIX=$work/prefix WINEDEBUG=-all TMPDIR=$work/tmp \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/frequenz-no-bus
"$wineserver" -p

ms() { date +%s%3N; }

for arch in x86_64 i686; do
    dir=$builds/windows-$arch
    [ -f "$dir/bin/frequenz.exe" ] || continue
    wine=$wine64
    [ "$arch" = x86_64 ] || wine=$wine32
    [ -x "$wine" ] || { echo "$arch: no Wine for it"; continue; }
    echo "== $arch"
    for f in "$dir/bin/frequenz.exe" "$dir/bin/TORMA.dll" "$dir"/Frequenz-*.exe "$dir"/Frequenz-*.zip; do
        [ -f "$f" ] && printf '%-40s %8d bytes\n' "${f##*/}" "$(stat -c %s "$f")"
    done
    # As shipped: stripped, in the zip.
    for zip in "$dir"/Frequenz-*.zip; do
        [ -f "$zip" ] && unzip -l "$zip" | awk '$4 ~ /\.(exe|dll)$/ { n = split($4, p, "/"); printf "%-40s %8d bytes\n", p[n] " (stripped)", $1 }'
    done
    run=$work/run-$arch
    mkdir -p "$run"
    cp "$dir/bin/frequenz.exe" "$run/"
    cp "$dir/tests/fake/TORMA.dll" "$run/"
    echo 1 > "$run/opens.txt"
    : > "$run/bytes.txt"
    export FAKE_TORMA_DIR=Z:$(echo "$run" | tr / '\\')

    coproc OBSERVER { cd "$dir/tests" && exec "$wine" observer.exe; }
    ask() { echo "$1" >&"${OBSERVER[1]}"; read -r answer <&"${OBSERVER[0]}"; echo "${answer%$'\r'}"; }
    ask "find 0" > /dev/null # the observer up before the clock starts
    starts=()
    for i in 1 2 3 4 5; do
        rm -f "$run/calls.txt"
        t0=$(ms)
        "$wine" "$run/frequenz.exe" &
        program=$!
        ask "find 30000" > /dev/null
        starts+=($(( $(ms) - t0 )))
        if [ "$i" -lt 5 ]; then
            ask close > /dev/null
            wait "$program" || true
        fi
    done
    echo "start to window shown, ms: ${starts[*]}"
    # 60 ticks and one more, then the intervals between the first READBYTEs of the ticks.
    sleep $(( 61 * 1014 / 1000 + 2 ))
    ask close > /dev/null
    wait "$program" || true
    exec {OBSERVER[1]}>&-
    wait "$OBSERVER_PID" 2>/dev/null || true
    awk '/^READBYTE/ { t = $NF; if (n++ % 2 == 0) times[k++] = t }
         END {
             if (k < 61) { print "ticks: only " k; exit }
             min = 1e9; max = 0
             for (i = 1; i <= 60; ++i) { d = times[i] - times[i - 1]; sum += d; if (d < min) min = d; if (d > max) max = d }
             printf "tick intervals over 60 ticks, ms: mean %.2f, min %.2f, max %.2f\n", sum / 60, min, max
         }' "$run/calls.txt"
done
