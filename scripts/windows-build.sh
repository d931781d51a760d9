#!/usr/bin/env bash
# Cross-builds for Windows frequenz.exe, TORMA.dll, torma-probe.exe and what the tests under Wine
# run beside them, then the installer and zip (--target package), with the presets
# windows-x86_64 and windows-i686 of CMakePresets.json: into build-windows-<arch>/, or into
# DIR/windows-<arch>/ with a folder DIR (the tests' build, which leaves the sources alone).
# CMAKE_BUILD_PARALLEL_LEVEL, where set, is the number of jobs (else one a core).
# Exits with 77, which CTest reads as skipped, when the MinGW-w64 compilers are missing.
set -euo pipefail
out=${1:-}
[ -z "$out" ] || out=$(mkdir -p "$out" && cd "$out" && pwd)
cd "$(dirname "$0")/.."

for arch in x86_64 i686; do
    if ! command -v "$arch-w64-mingw32-g++-posix" > /dev/null; then
        echo "MinGW-w64 is missing: no $arch-w64-mingw32-g++-posix (Debian: g++-mingw-w64); no Windows build"
        exit 77
    fi
done

for arch in x86_64 i686; do
    preset=windows-$arch
    dir=${out:+$out/windows-$arch}
    dir=${dir:-build-$preset}
    mkdir -p "$dir"
    log=$dir/configure.log
    cmake --preset "$preset" -B "$dir" > "$log" 2>&1 || { cat "$log"; exit 1; }
    cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
    cmake --build "$dir" --target package > "$dir/package.log" 2>&1 || { cat "$dir/package.log"; exit 1; }
    ls "$dir"/Frequenz-*.zip "$dir"/Frequenz-*.exe 2>/dev/null || true
done
