#!/usr/bin/env bash
# Installs the Debian packages of the groups named (only those missing):
#   build     the compiler, CMake, Qt 6 (with Qt Charts for frequenz-record's chart, and the
#             OpenGL headers that its CMake files need), the font the window is drawn in, and
#             the locales' sources that the test of the German locale compiles
#   firmware  the counter's firmware (gcc-avr, avr-libc) and its simulated board (simavr)
#   release   the package checks: lintian, the AppStream and desktop-entry validators, man, and
#             a headless Weston with Qt's Wayland plugin for the program on Wayland
#   windows   the MinGW-w64 cross-compilers, makensis for the installer, Wine with its fonts and
#             Xvfb for the tests, the tools that make the program's icon from its SVG, and ImageMagick
#             for the installer's pictures made from it; the locales to try it in German and English
#   wine32    Wine's 32-bit half, for the tests of the i686 build and the installer (adds the
#             i386 architecture to dpkg first)
#   arm64     the cross build for a 64-bit Raspberry Pi (the preset arm64): the arm64 compilers,
#             Debian's arm64 Qt (with Qt Charts) and GL headers (adds the arm64 architecture to dpkg
#             first), and qemu-user to run its tests here
#   fuzz      clang and its libFuzzer runtime, for the fuzz harnesses (the preset fuzz)
#   bench     what the benchmarks under X need: Xvfb, and libxcb for the start-up timer
#   qemu      the QEMU guest of the real serial drivers: QEMU, a static busybox, cpio, udev and
#             Python for the host driver (tests/qemu/make-image.sh fetches the kernel package
#             itself, with apt-get download, into the build tree)
#   qemu-arm64 the arm64 guests (a Raspberry Pi 3 B and QEMU's virt board) of the arm64 build:
#             QEMU for ARM, fdtput for the Pi's device tree, the arm64 readelf and C library
# ./run.sh asks for build (and firmware with --board), ./test.sh for build, firmware and
# release, .ci/run for all of them; scripts/bench.sh and scripts/soak.sh for build and bench.
set -euo pipefail

packages=()
foreign=()
for group in "$@"; do
    case $group in
        build) packages+=(build-essential cmake qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev fonts-liberation2 locales) ;;
        # simavr's pkg-config file needs libelf's.
        firmware) packages+=(gcc-avr avr-libc libsimavr-dev libelf-dev pkg-config) ;;
        release) packages+=(lintian appstream desktop-file-utils man-db weston qt6-wayland) ;;
        windows) packages+=(gcc-mingw-w64 g++-mingw-w64 nsis wine64 fonts-wine xvfb librsvg2-bin icoutils imagemagick locales) ;;
        wine32) packages+=(wine32:i386); foreign+=(i386) ;;
        # Qt's host tools (moc, uic) come from the host's Qt of the same version, hence
        # qt6-base-dev beside its arm64 self.
        arm64) packages+=(g++-aarch64-linux-gnu qt6-base-dev qt6-base-dev:arm64 libgl-dev:arm64
                          qt6-charts-dev qt6-charts-dev:arm64 libqt6opengl6-dev:arm64
                          pkg-config qemu-user); foreign+=(arm64) ;;
        qemu) packages+=(qemu-system-x86 busybox-static cpio udev python3) ;;
        # The arm64 guests' busybox, udev and kernel are fetched by make-image.sh; their
        # loader and C library are libc6:arm64's.
        qemu-arm64) packages+=(qemu-system-arm device-tree-compiler binutils-aarch64-linux-gnu libc6:arm64
                               libstdc++6:arm64 cpio python3); foreign+=(arm64) ;;
        # libFuzzer's runtime (libclang_rt.fuzzer) is in libclang-rt-14-dev, which clang does
        # not pull in.
        fuzz) packages+=(clang libclang-rt-14-dev) ;;
        bench) packages+=(xvfb libxcb1-dev pkg-config) ;;
        *) echo "setup.sh: no package group '$group' (build, firmware, release, windows, wine32, arm64, fuzz, bench, qemu, qemu-arm64)" >&2; exit 2 ;;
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
for arch in "${foreign[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
# Another apt-get or dpkg may be running (an update, a second set-up): wait for its lock. The
# lock of the package lists that an update takes is not one DPkg::Lock::Timeout waits for, hence
# a few tries of the update.
lock=(-o DPkg::Lock::Timeout=900)
for try in 1 2 3 4 5 6; do
    $sudo apt-get "${lock[@]}" update -qq && break
    [ "$try" -lt 6 ] || exit 1
    echo "setup.sh: apt-get update failed (another one running?); again in 10 s" >&2
    sleep 10
done
$sudo env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
