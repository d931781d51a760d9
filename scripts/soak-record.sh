#!/usr/bin/env bash
# soak-record.sh MINUTES (as scripts/soak.sh --record MINUTES): frequenz-record for MINUTES,
# twice side by side, one reading a second and ten a second; every SOAK_INTERVAL seconds
# (default 10) its resident and own memory, descriptors, threads, CPU time and wake-ups (the
# context switches of all its threads, voluntary and not), then the series, the slopes an hour
# and whether every reading made one row. A benchmark, not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:?usage: scripts/soak.sh --record MINUTES}
interval=${SOAK_INTERVAL:-10}
bin=${SOAK_BIN:-build/bin}
for program in "$bin/frequenz-record" "$bin/counter-sim"; do
    [ -x "$program" ] || { echo "soak-record.sh: no $program: build first (cmake --workflow --preset default)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/soak-record.XXXXXX")
children=()
cleanup() {
    for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

declare -A recorder
for run in waiting ten; do
    period=$([ "$run" = ten ] && echo 100 || echo 1000)
    "$bin/counter-sim" --link "$work/$run.com1" --period-ms "$period" --sweep 0:90 > /dev/null &
    children+=($!)
done
for _ in $(seq 50); do [ -e "$work/waiting.com1" ] && [ -e "$work/ten.com1" ] && break; sleep 0.1; done
for run in waiting ten; do
    env -i PATH="$PATH" LANG=C.UTF-8 TORMA_COM1="$work/$run.com1" \
        "$bin/frequenz-record" --quiet --output "$work/$run.csv" 2> "$work/$run.err" &
    recorder[$run]=$!
    children+=($!)
done
sleep 1

switches() { # PID -> voluntary and all context switches of all its threads
    cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches:/ {v += $2} /^nonvoluntary_ctxt_switches:/ {n += $2}
                                       END {print v, v + n}'
}
sample() { # PID SECONDS -> t, RSS, own, descriptors, threads, CPU ticks, voluntary and all switches
    local pid=$1
    awk -v t="$2" -v fds="$(ls "/proc/$pid/fd" | wc -l)" \
        -v own="$(awk '/^Private_(Clean|Dirty|Hugetlb):/ {s += $2} END {print s}' "/proc/$pid/smaps_rollup")" \
        -v cpu="$(awk '{print $14 + $15}' "/proc/$pid/stat")" -v sw="$(switches "$pid")" \
        '/^VmRSS:/ {rss = $2} /^Threads:/ {threads = $2} END {print t, rss, own, fds, threads, cpu, sw}' "/proc/$pid/status"
}

start=$SECONDS
end=$((start + minutes * 60))
while :; do
    t=$((SECONDS - start))
    for run in waiting ten; do sample "${recorder[$run]}" "$t" >> "$work/$run.samples"; done
    [ "$SECONDS" -lt "$end" ] || break
    sleep "$interval"
done
for run in waiting ten; do kill -TERM "${recorder[$run]}"; done
for run in waiting ten; do wait "${recorder[$run]}" || echo "frequenz-record ($run) ended with status $?"; done

report() { # NAME TITLE
    echo "== $2"
    awk -v hz="$(getconf CLK_TCK)" -v settle=30 '
        { t[NR] = $1; v[1, NR] = $2; v[2, NR] = $3; v[3, NR] = $4; v[4, NR] = $5; cpu[NR] = $6; vol[NR] = $7; all[NR] = $8 }
        END {
            printf "%6s %9s %9s %5s %8s %8s %12s\n", "t s", "RSS KiB", "own KiB", "fds", "threads", "CPU ms", "wake-ups/s"
            for (i = 1; i <= NR; i++) {
                c = i > 1 ? sprintf("%.0f", (cpu[i] - cpu[i - 1]) * 1000 / hz) : "-"
                w = i > 1 && t[i] > t[i - 1] ? sprintf("%.1f", (all[i] - all[i - 1]) / (t[i] - t[i - 1])) : "-"
                printf "%6d %9d %9d %5d %8d %8s %12s\n", t[i], v[1, i], v[2, i], v[3, i], v[4, i], c, w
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
            printf "CPU: %.0f ms a minute (%.2f %% of one core); wake-ups: %.1f a second (voluntary %.1f) over %d s\n",
                (cpu[NR] - cpu[1]) * 1000 / hz * 60 / d, (cpu[NR] - cpu[1]) / hz / d * 100,
                (all[NR] - all[1]) / d, (vol[NR] - vol[1]) / d, d
        }' "$work/$1.samples"
    # The sweep goes up and down by 1: any other step is a reading lost or doubled.
    awk -F, 'NR > 1 { if (NR > 2) { step = $3 - last; if (step != 1 && step != -1) bad++ } last = $3; rows++ }
             END { printf "rows: %d; steps other than 1: %d\n", rows, bad + 0 }' "$work/$1.csv"
    cat "$work/$1.err"
}

report waiting "one reading a second, $minutes min, a sample every $interval s"
report ten "ten readings a second, $minutes min, a sample every $interval s"
