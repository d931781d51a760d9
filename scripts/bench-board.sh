#!/usr/bin/env bash
# Prints the figures of the counter's firmware on the simulated chip (counter-board): simulation
# speed, CPU at real-time pace, readings at high frequencies, and a minute of gates against the
# wall clock. Takes about two minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build firmware
cmake --preset default > /dev/null && cmake --build --preset default --parallel "$(nproc)" > /dev/null
COUNTER_BOARD=$PWD/build/bin/counter-board COUNTER_FIRMWARE=$PWD/build/firmware/counter.elf build/tests/bench_board
