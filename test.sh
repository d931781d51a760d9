#!/usr/bin/env bash
# Sets up what is missing, builds into build/ and runs every test but the Windows pass under
# Wine (cmake --workflow --preset wine) and the QEMU guest. FREQUENZ_PRESET=ci (what .ci/run
# sets) builds into build-ci/ with warnings as errors instead.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build firmware release
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset "${FREQUENZ_PRESET:-default}"
