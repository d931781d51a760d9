#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build
cd build
# The Windows pass (label wine: MinGW-w64 cross-builds run under Wine) belongs to .ci/run and
# to ctest -L wine.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" -LE wine
