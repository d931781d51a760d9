#!/usr/bin/env bash
# soak.sh MINUTES: Frequenz under Xvfb for MINUTES, twice side by side (each with an X server
# and a simulated counter of its own): steady, with a reading every 100 ms, and replugged,
# the same counter gone for 1 s every 10 s. Every SOAK_INTERVAL seconds (default 10) it samples
# each program's resident memory, its own memory (private pages, not shared with other
# processes), open descriptors, threads and CPU time, then prints the series and their slopes.
# TORMA's trace shows whether each replug came back. A benchmark, not a test.
#
# soak.sh --record MINUTES: frequenz-record instead, twice side by side, each on a counter-sim
# of its own: one reading a second (waiting, as most of a recording is) and ten a second, into
# files. Besides the samples above it counts each program's wake-ups (the context switches of
# all its threads) and checks the rows: the counter sweeps 0 to 90 and back in steps of 1, so a
# lost or doubled reading shows as a step of another size. SOAK_BIN (default build/bin) is
# where its programs are, so that a copy can soak while the build goes on.
set -euo pipefail
cd "$(dirname "$0")/.."
record=false
if [ "${1:-}" = --record ]; then
    record=true
    shift
fi
minutes=${1:?usage: scripts/soak.sh [--record] MINUTES}
interval=${SOAK_INTERVAL:-10}
bin=${SOAK_BIN:-build/bin}
if $record; then
    needed=("$bin/frequenz-record" "$bin/counter-sim")
else
    scripts/setup.sh build bench >/dev/null
    needed=("$bin/frequenz" "$bin/counter-sim")
fi
for program in "${needed[@]}"; do
    [ -x "$program" ] || { echo "soak.sh: no $program: build first (cmake --workflow --preset default)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")
mkdir -m 700 "$work/runtime"
children=()
cleanup() {
    for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# PID SECONDS -> a line: t, RSS, own, descriptors, threads, CPU ticks, and the context switches
# of all its threads, voluntary and all.
sample() {
    local pid=$1
    awk -v t="$2" -v fds="$(ls "/proc/$pid/fd" | wc -l)" \
        -v own="$(awk '/^Private_(Clean|Dirty|Hugetlb):/ {s += $2} END {print s}' "/proc/$pid/smaps_rollup")" \
        -v cpu="$(awk '{print $14 + $15}' "/proc/$pid/stat")" \
        -v switches="$(cat /proc/"$pid"/task/*/status | awk '/^voluntary_ctxt_switches:/ {v += $2}
                       /^nonvoluntary_ctxt_switches:/ {n += $2} END {print v, v + n}')" \
        '/^VmRSS:/ {rss = $2} /^Threads:/ {threads = $2} END {print t, rss, own, fds, threads, cpu, switches}' "/proc/$pid/status"
}

# SAMPLES: the series, the slopes (least squares after the first 30 s, an hour), CPU and
# wake-ups.
series() {
    awk -v hz="$(getconf CLK_TCK)" -v settle=30 '
        { t[NR] = $1; v[1, NR] = $2; v[2, NR] = $3; v[3, NR] = $4; v[4, NR] = $5; cpu[NR] = $6; vol[NR] = $7; all[NR] = $8 }
        END {
            printf "%6s %9s %9s %5s %8s %12s %11s\n", "t s", "RSS KiB", "own KiB", "fds", "threads", "CPU ms", "wake-ups/s"
            for (i = 1; i <= NR; i++) {
                c = i > 1 ? sprintf("%.0f", (cpu[i] - cpu[i - 1]) * 1000 / hz) : "-"
                w = i > 1 && t[i] > t[i - 1] ? sprintf("%.1f", (all[i] - all[i - 1]) / (t[i] - t[i - 1])) : "-"
                printf "%6d %9d %9d %5d %8d %12s %11s\n", t[i], v[1, i], v[2, i], v[3, i], v[4, i], c, w
            }
            split("RSS KiB|own KiB|descriptors|threads", names, "|")
            line = sprintf("slopes from %d s on, an hour:", settle)
            for (k = 1; k <= 4; k++) {
                n = sx = sy = sxx = sxy = 0
                for (i = 1; i <= NR; i++)
                    if (t[i] >= settle) { n++; sx += t[i]; sy += v[k, i]; sxx += t[i] * t[i]; sxy += t[i] * v[k, i] }
                slope = n > 1 && n * sxx != sx * sx ? (n * sxy - sx * sy) / (n * sxx - sx * sx) * 3600 : 0
                line = line sprintf(" %s %+.1f%s", names[k], slope, k < 4 ? "," : "")
            }
            print line
            d = t[NR] - t[1]
            printf "CPU: %.0f ms a minute (%.2f %% of one core); wake-ups %.1f a second (voluntary %.1f) over %d s\n",
                (cpu[NR] - cpu[1]) * 1000 / hz * 60 / d, (cpu[NR] - cpu[1]) / hz / d * 100,
                (all[NR] - all[1]) / d, (vol[NR] - vol[1]) / d, d
        }' "$1"
}

# Samples PIDS... (named by NAMES in the same order) every $interval s for $minutes minutes,
# into $work/NAME.samples.
soak() {
    local -n soak_pids=$1 soak_names=$2
    local start=$SECONDS end=$((SECONDS + minutes * 60)) t i
    while :; do
        t=$((SECONDS - start))
        for i in "${!soak_pids[@]}"; do sample "${soak_pids[$i]}" "$t" >> "$work/${soak_names[$i]}.samples"; done
        [ "$SECONDS" -lt "$end" ] || break
        sleep "$interval"
    done
}

if $record; then
    runs=(waiting ten)
    recorders=()
    for run in "${runs[@]}"; do
        period=$([ "$run" = ten ] && echo 100 || echo 1000)
        "$bin/counter-sim" --link "$work/$run.com1" --period-ms "$period" --sweep 0:90 > /dev/null &
        children+=($!)
    done
    for _ in $(seq 50); do [ -e "$work/waiting.com1" ] && [ -e "$work/ten.com1" ] && break; sleep 0.1; done
    for run in "${runs[@]}"; do
        env -i PATH="$PATH" LANG=C.UTF-8 TORMA_COM1="$work/$run.com1" \
            "$bin/frequenz-record" --quiet --output "$work/$run.csv" 2> "$work/$run.err" &
        recorders+=($!)
        children+=($!)
    done
    sleep 1
    soak recorders runs
    # SIGTERM: a job started in the background of a script ignores SIGINT.
    kill -TERM "${recorders[@]}"
    for pid in "${recorders[@]}"; do wait "$pid" || echo "frequenz-record ended with status $?"; done
    for run in "${runs[@]}"; do
        title=$([ "$run" = ten ] && echo "ten readings a second" || echo "one reading a second")
        echo "== frequenz-record, $title, $minutes min, a sample every $interval s"
        series "$work/$run.samples"
        awk -F, 'NR > 1 { if (NR > 2) { step = $3 - last; if (step != 1 && step != -1) bad++ } last = $3; rows++ }
                 END { printf "rows: %d; steps other than 1: %d\n", rows, bad + 0 }' "$work/$run.csv"
        cat "$work/$run.err"
    done
    exit 0
fi

# An X server of its own for each run; its display number comes back through a file.
xserver() {
    exec {fd}>"$work/$1.display"
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
    children+=($!)
    exec {fd}>&-
    for _ in $(seq 50); do [ -s "$work/$1.display" ] && break; sleep 0.1; done
}

# The program on COM1 = the run's link, with TORMA's trace stamped with the wall clock.
window() {
    env -i PATH="$PATH" HOME="$HOME" LANG=C.UTF-8 DISPLAY=":$(cat "$work/$1.display")" QT_QPA_PLATFORM=xcb \
        XDG_RUNTIME_DIR="$work/runtime" TORMA_COM1="$work/$1.com1" TORMA_TRACE=1 "$bin/frequenz" \
        2> >(while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done > "$work/$1.trace") &
    last=$!
    children+=("$last")
}

xserver steady
xserver replug
"$bin/counter-sim" --link "$work/steady.com1" --period-ms 100 --sweep 0:90 > /dev/null &
children+=($!)
# Gone for 1 s every 10 s: the counter ends (its device and link go with it) and a new one starts.
(
    sim=
    trap 'kill $sim 2>/dev/null; exit 0' TERM
    while :; do
        "$bin/counter-sim" --link "$work/replug.com1" --period-ms 100 --sweep 0:90 > /dev/null &
        sim=$!
        echo "$EPOCHREALTIME" >> "$work/replug.plugged"
        sleep 9 & wait $!
        kill "$sim"; wait "$sim" 2>/dev/null || true
        sleep 1 & wait $!
    done
) &
children+=($!)
for _ in $(seq 50); do [ -e "$work/steady.com1" ] && [ -e "$work/replug.com1" ] && break; sleep 0.1; done
window steady
steady=$last
window replug
replug=$last
sleep 2 # the windows shown

programs=("$steady" "$replug")
names=(steady replug)
soak programs names

report() { # NAME TITLE
    echo "== $2"
    series "$work/$1.samples"
    echo "readings fetched (READBYTE gave a byte): $(grep -c 'READBYTE -> [0-9]' "$work/$1.trace" || true);" \
         "READBYTE calls: $(grep -c 'READBYTE -> ' "$work/$1.trace" || true)"
}

report steady "steady: a reading every 100 ms, $minutes min, a sample every $interval s"
report replug "replugged: the same, the counter gone for 1 s every 10 s"
# Each replug against TORMA's trace: the device lost, then back, and how long after it came.
awk '
    FILENAME ~ /plugged$/ { plugged[++p] = $1; next }
    / lost/ { lost++ }
    / is back/ { back[++b] = $1 }
    END {
        worst = 0; missed = 0
        for (i = 2; i <= p; i++) {   # the first plug is the start, not a replug
            found = 0
            for (j = 1; j <= b; j++)
                if (back[j] >= plugged[i] && (i == p || back[j] < plugged[i + 1])) { found = 1; d = back[j] - plugged[i]; break }
            if (!found) missed++
            else if (d > worst) worst = d
        }
        printf "replugs: %d; TORMA saw %d losses and %d returns; %d replugs not back before the next;", p - 1, lost, b, missed
        printf " longest from the new device to TORMA back on it: %.2f s\n", worst
    }' "$work/replug.plugged" "$work/replug.trace"
