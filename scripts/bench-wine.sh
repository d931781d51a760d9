#!/usr/bin/env bash
# Figures of the Windows program under Wine in Xvfb, for each architecture built: the sizes of
# frequenz.exe, TORMA.dll, the installer and the zip; the start-up of the installed program (its
# own TORMA.dll, COM1 a counter-sim's pseudo-terminal) against the plain Win32 window of
# tests/support/windows/plainwindow.cpp, started in turn in a warm prefix (STARTUP_RUNS each,
# default 10), from the start to the window shown; and the intervals of 60 ticks, from the times
# at which the scripted TORMA.dll of the tests saw each tick's first READBYTE (TICKS=0 leaves
# them out).
#   scripts/bench-wine.sh [BUILDS]   BUILDS holds windows-<arch>/ (default: build/tests/windows,
#                                    which `cmake --workflow --preset wine` or `ctest --preset
#                                    wine` fills; scripts/windows-build.sh DIR fills DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
builds=$(cd "${1:-build/tests/windows}" && pwd)
runs=${STARTUP_RUNS:-10}
ticks=${TICKS:-60}
counter_sim=${COUNTER_SIM:-build/bin/counter-sim}
[ -x "$counter_sim" ] || { echo "no counter-sim at $counter_sim: build the default preset first, or set COUNTER_SIM" >&2; exit 1; }
work=$(mktemp -d)
xvfb_pid=
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    WINEPREFIX=$work/prefix "$wineserver" -k > /dev/null 2>&1 || true
    WINEPREFIX=$work/prefix "$wineserver" -w > /dev/null 2>&1 || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wine32=/usr/lib/wine/wine
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap cleanup EXIT

scripts/wine-prefix.sh "$work" > /dev/null
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp > "$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display") WINEPREFIX=$work/prefix WINEDEBUG=-all TMPDIR=$work/tmp \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/frequenz-no-bus
# The server of the prefix, persistent, with its output apart: as it ends it lists every object
# it still holds on stderr (some 17,000 lines), which would bury the figures.
"$wineserver" -p > "$work/wineserver.log" 2>&1
# The oldest Windows the program runs on.
"$wine64" winecfg /v win7
# COM1 of the prefix: a counter sending 50 Hz every second.
"$counter_sim" --link "$work/ports/com1" --hz 50 > "$work/counter-sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/ports/com1" ] && break; sleep 0.1; done

ms() { date +%s%3N; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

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
        [ -f "$zip" ] && unzip -l "$zip" | awk '$4 ~ /\.(exe|dll|txt)$/ { n = split($4, p, "/"); printf "%-40s %8d bytes\n", p[n] " (shipped)", $1 }'
    done

    coproc OBSERVER { cd "$dir/tests" && exec "$wine" observer.exe; }
    ask() { echo "$1" >&"${OBSERVER[1]}"; read -r answer <&"${OBSERVER[0]}"; echo "${answer%$'\r'}"; }
    ask "find 0" > /dev/null # the observer up before the clock starts
    # Start to window shown, then closed and ended.
    timed() {
        local t0 program
        t0=$(ms)
        "$wine" "$@" &
        program=$!
        shown=$(ask "find 30000")
        elapsed=$(( $(ms) - t0 ))
        ask close > /dev/null
        wait "$program" || true
        case $shown in *" 1") echo "$elapsed" ;; *) echo "not shown: $shown" >&2; echo "" ;; esac
    }

    installed=$work/installed-$arch
    if installer=$(ls "$dir"/Frequenz-*.exe 2>/dev/null) && [ -x "$wine32" ]; then
        "$wine32" "$installer" /S "/D=Z:$(echo "$installed" | tr / '\\')" > /dev/null 2>&1
        plain=() program=()
        timed "$installed/frequenz.exe" > /dev/null # a first start, as after a reboot: not counted
        for _ in $(seq "$runs"); do
            plain+=("$(timed "$dir/tests/plainwindow.exe")")
            program+=("$(timed "$installed/frequenz.exe")")
        done
        p=$(echo "${plain[*]}" | median)
        f=$(echo "${program[*]}" | median)
        echo "plain Win32 window, start to shown, ms: ${plain[*]} (median $p)"
        echo "installed frequenz.exe with its TORMA.dll on COM1, ms: ${program[*]} (median $f)"
        awk -v f="$f" -v p="$p" 'BEGIN { printf "installed program against the plain window: %.2fx\n", f / p }'
        "$wine32" "$installed/Uninstall.exe" /S > /dev/null 2>&1
    else
        echo "no installer (or no wine32): no start-up figures"
    fi

    if [ "$ticks" -gt 0 ]; then
        run=$work/run-$arch
        mkdir -p "$run"
        cp "$dir/bin/frequenz.exe" "$run/"
        cp "$dir/tests/fake/TORMA.dll" "$run/"
        echo 1 > "$run/opens.txt"
        : > "$run/bytes.txt"
        export FAKE_TORMA_DIR=Z:$(echo "$run" | tr / '\\')
        "$wine" "$run/frequenz.exe" &
        program=$!
        ask "find 30000" > /dev/null
        # The ticks and one more, then the intervals between the first READBYTEs of the ticks.
        sleep $(( (ticks + 1) * 1014 / 1000 + 2 ))
        ask close > /dev/null
        wait "$program" || true
        awk -v want="$ticks" '/^READBYTE/ { t = $NF; if (n++ % 2 == 0) times[k++] = t }
             END {
                 if (k < want + 1) { print "ticks: only " k; exit }
                 min = 1e9; max = 0
                 for (i = 1; i <= want; ++i) { d = times[i] - times[i - 1]; sum += d; if (d < min) min = d; if (d > max) max = d }
                 printf "tick intervals over %d ticks (scripted TORMA.dll), ms: mean %.2f, min %.2f, max %.2f\n", want, sum / want, min, max
             }' "$run/calls.txt"
    fi
    exec {OBSERVER[1]}>&-
    wait "$OBSERVER_PID" 2>/dev/null || true
done
