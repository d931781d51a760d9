#!/usr/bin/env bash
# Installs the Debian packages that Frequenz needs (only those missing), then configures and
# builds into build/ (or $1 with further CMake arguments after it).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake qt6-base-dev libgl-dev fonts-liberation2)
# The counter's firmware (gcc-avr, avr-libc) and its simulated board (simavr; its pkg-config
# file needs libelf's).
packages+=(gcc-avr avr-libc libsimavr-dev libelf-dev pkg-config)
# The tests' release checks: lintian, the AppStream and desktop-entry validators, man.
packages+=(lintian appstream desktop-file-utils man-db)
# Those of a pass of its own, such as the Windows one of .ci/run.
read -r -a extra <<< "${FREQUENZ_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${1:-build}
shift || true
# The configure log stays in the build folder, out of the source tree.
mkdir -p "$build"
log="$build/configure.log"
cmake -S . -B "$build" "$@" > "$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build "$build" --parallel "$(nproc)"
