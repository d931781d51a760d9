#!/usr/bin/env bash
# Installs the Debian packages of the groups named (only those missing):
#   build     the compiler, CMake, Qt 6 and the font the window is drawn in
#   firmware  the counter's firmware (gcc-avr, avr-libc) and its simulated board (simavr)
#   release   the package checks: lintian, the AppStream and desktop-entry validators, man
#   windows   the MinGW-w64 cross-compilers and Wine
#   qemu      the QEMU guest of the real serial drivers: QEMU, a static busybox, cpio, udev and
#             Python for the host driver (tests/qemu/make-image.sh fetches the kernel package
#             itself, with apt-get download, into the build tree)
# ./run.sh asks for build (and firmware with --board), ./test.sh for build, firmware and
# release, .ci/run for all of them.
set -euo pipefail

packages=()
for group in "$@"; do
    case $group in
        build) packages+=(build-essential cmake qt6-base-dev libgl-dev fonts-liberation2) ;;
        # simavr's pkg-config file needs libelf's.
        firmware) packages+=(gcc-avr avr-libc libsimavr-dev libelf-dev pkg-config) ;;
        release) packages+=(lintian appstream desktop-file-utils man-db) ;;
        windows) packages+=(gcc-mingw-w64 g++-mingw-w64 wine64) ;;
        qemu) packages+=(qemu-system-x86 busybox-static cpio udev python3) ;;
        *) echo "setup.sh: no package group '$group' (build, firmware, release, windows, qemu)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
echo "Installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
