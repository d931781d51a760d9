#!/usr/bin/env bash
# Prints TORMA's figures on the kernel's real drivers, in the QEMU guest of tests/qemu (TCG, so
# every figure is that of an emulated machine): replug to first reading (20 replugs), OPENCOM
# and CLOSECOM with the adapter plugged in and across the unplug sweep, and the CPU of TORMA's
# threads while the adapter is unplugged. A benchmark, not a test: it prints, it asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build qemu
cmake --preset default > /dev/null
cmake --build --preset default --parallel "$(nproc)" --target TORMA torma-ports torma-probe guest-checks > /dev/null
image=build/tests/qemu/image
bash tests/qemu/make-image.sh "$image" "$(realpath build/lib/*/frequenz/libTORMA.so.1)" \
    build/bin/torma-ports build/bin/torma-probe build/tests/qemu/guest-checks
python3 tests/qemu/run-guest.py "$image" --mode bench --log build/tests/qemu/bench-console.log |
    sed -n 's/^\[ *[0-9.]*\] //p'
