#!/usr/bin/env bash
# Prints the figures of this build on this machine: tick and READBYTE costs, start-up time and
# memory, READBYTE while a lost device's reopen is slow, the age of the reading shown, and what
# the running program costs per minute (all its threads) while readings arrive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --preset default > /dev/null && cmake --build --preset default --parallel "$(nproc)" > /dev/null
seconds=${1:-30}

echo "== in-process figures (offscreen)"
QT_QPA_PLATFORM=offscreen build/tests/bench_frequenz

echo "== naming COMn (locate through each rule) and torma-ports"
build/tests/bench_ports

echo "== TORMA on pseudo-terminals (every reopen of the simulated device held 2 s; about 35 s)"
slow=$(mktemp -d)
SLOW_OPEN_PATH="$slow/com1" LD_PRELOAD="$PWD/build/tests/slow_open.so" build/tests/bench_torma "$slow/com1"
rm -rf "$slow"

echo "== the running program, ${seconds} s with a reading every second (offscreen)"
dir=$(mktemp -d)
build/bin/counter-sim --link "$dir/com1" --sweep 0:90 > /dev/null &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 50); do [ -e "$dir/com1" ] && break; sleep 0.1; done
TORMA_COM1="$dir/com1" QT_QPA_PLATFORM=offscreen build/bin/frequenz &
app=$!
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
switches() { cat /proc/$app/task/*/status | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s}'; }
t0=$(ticks); w0=$(switches)
sleep "$seconds"
t1=$(ticks); w1=$(switches)
threads=$(ls /proc/$app/task | wc -l)
rss=$(awk '/^VmRSS/ {print $2}' /proc/$app/status)
kill $app; wait $app 2>/dev/null || true
hz=$(getconf CLK_TCK)
awk -v t=$((t1 - t0)) -v w=$((w1 - w0)) -v s="$seconds" -v hz="$hz" -v th="$threads" -v rss="$rss" 'BEGIN {
    printf "CPU time per minute:      %.0f ms\n", t * 1000 / hz * 60 / s
    printf "wake-ups per minute:      %.0f (context switches of all %d threads)\n", w * 60 / s, th
    printf "resident memory:          %d KiB\n", rss
}'

# ---- Start-up and memory against the toolkit's floor -------------------------------------------
# The floor: the same twenty controls written the plain Qt way with no serial line
# (tests/bench/plainwindow.cpp, built with the program's flags). Beside it an empty Qt 6 window
# of the same size and title and the same with one label (the toolkit's font set-up), and
# frequenz on counter-sim's pseudo-terminal, each started in turn under Xvfb with the same
# clean environment. Mapped: exec to the window mapped; painted: to its first pixels.
# Once as root, once as a normal user (a throwaway uid without CAP_SYS_ADMIN, through setpriv,
# with its own counter-sim, runtime folder and home): for root TORMA's port thread sets
# CAP_SYS_ADMIN aside around its open. In a subshell, with its own clean-up.
(
    runs=${STARTUP_RUNS:-30}
    scripts/setup.sh bench > /dev/null
    startup=$(mktemp -d)
    chmod 755 "$startup"
    exec {displayfd}>"$startup/display"
    Xvfb -displayfd "$displayfd" -br -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb=$!
    sims=()
    trap 'kill $xvfb "${sims[@]}" 2>/dev/null; rm -rf "$startup"' EXIT
    for _ in $(seq 50); do [ -s "$startup/display" ] && break; sleep 0.1; done
    exec {displayfd}>&-
    display=":$(cat "$startup/display")"

    # startup_as LABEL [COMMAND PREFIX...]: the five programs, each `runs` times, as that user.
    startup_as() {
        local label=$1 owner=$2
        shift 2
        local dir="$startup/${owner%%:*}"
        mkdir -p "$dir/runtime" "$dir/home"
        chmod 700 "$dir/runtime"
        chown -R "$owner" "$dir"
        "$@" build/bin/counter-sim --link "$dir/com1" --hz 50 > /dev/null &
        sims+=($!)
        for _ in $(seq 50); do [ -e "$dir/com1" ] && break; sleep 0.1; done
        echo "== start-up and memory under Xvfb as $label, against the plain Qt window ($runs runs each)"
        "$@" env -i PATH="$PATH" HOME="$dir/home" LANG=C.UTF-8 DISPLAY="$display" QT_QPA_PLATFORM=xcb \
            XDG_RUNTIME_DIR="$dir/runtime" TORMA_COM1="$dir/com1" \
            build/tests/bench_startup "$runs" build/tests/bench_plainwindow build/tests/bench_emptywindow \
            "build/tests/bench_emptywindow --label" build/bin/frequenz
    }
    if [ "$(id -u)" = 0 ]; then
        startup_as root 0:0
        user=${BENCH_UID:-64123}
        startup_as "uid $user, a normal user" "$user:$user" setpriv --reuid="$user" --regid="$user" --clear-groups
    else
        startup_as "$(id -un)" "$(id -u):$(id -g)"
    fi
    echo "goal for build/bin/frequenz against the plain window: at most 1.10 x mapped, 1.00 x resident"
)
