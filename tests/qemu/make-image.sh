#!/usr/bin/env bash
# Builds what the QEMU guest boots, in OUT (a folder of the build tree): Debian's kernel and the
# USB modules from the linux-image package that apt offers (fetched once with apt-get download),
# and an initramfs of busybox, udevd with its serial rules, and the build tree's TORMA, torma-ports,
# torma-probe and guest-checks with the libraries they load.
#   make-image.sh [--arch amd64|arm64] OUT LIBTORMA TORMA_PORTS TORMA_PROBE GUEST_CHECKS
# For arm64 the guest's busybox, udev and the libraries udev needs beyond the arm64 multiarch
# ones (libkmod2, libacl1) come as arm64 packages too, and each program's libraries are found
# by walking its NEEDED entries; the Raspberry Pi 3 B's device tree loses the bluetooth child of
# its PL011, which would otherwise be no tty.
# Exit 77 (a skip for CTest) when a tool or package of the qemu group is missing.
set -euo pipefail
arch=amd64
if [ "${1:-}" = --arch ]; then
    arch=$2
    shift 2
fi
out=$(realpath -m "$1")
torma_lib=$2 torma_ports=$3 torma_probe=$4 guest_checks=$5
here=$(dirname "$(realpath "$0")")

skip() {
    echo "make-image.sh: $*" >&2
    exit 77
}

tools=(cpio apt-get dpkg-deb)
[ "$arch" = amd64 ] && tools+=(busybox /lib/systemd/systemd-udevd udevadm)
[ "$arch" = arm64 ] && tools+=(aarch64-linux-gnu-readelf fdtput)
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null && [ ! -x "$tool" ]; then
        skip "$tool missing (scripts/setup.sh qemu${arch/amd64/} installs it)"
    fi
done

mkdir -p "$out/deb"
# The newest package of that name that apt offers, fetched once into the build tree.
fetch() {
    local name=$1 file
    file=$(ls "$out"/deb/"${name%%:*}"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$file" ]; then
        # apt-get download as root warns that _apt cannot write here; the file comes all the same.
        (cd "$out/deb" && apt-get download -q "$name" 2>&1 | grep -v "unsandboxed" >&2 || true)
        file=$(ls "$out"/deb/"${name%%:*}"_*.deb 2>/dev/null | head -n 1 || true)
        [ -n "$file" ] || skip "apt-get download $name failed"
    fi
    echo "$file"
}

version=$(apt-cache depends "linux-image-$arch:$arch" 2>/dev/null \
          | sed -n "s/^ *Depends: linux-image-\(.*-$arch\)\(:$arch\)\?$/\1/p" | head -n 1)
[ -n "$version" ] || skip "apt offers no linux-image-$arch (apt-get update?)"
deb=$(fetch "linux-image-$version:$arch")

foreign=$out/arm64-packages
if [ "$arch" = arm64 ]; then
    if [ ! -x "$foreign/bin/busybox" ]; then
        rm -rf "$foreign.tmp"
        for p in busybox-static udev libkmod2 libacl1; do
            dpkg-deb -x "$(fetch "$p:arm64")" "$foreign.tmp"
        done
        rm -rf "$foreign"
        mv "$foreign.tmp" "$foreign"
    fi
    busybox=$foreign/bin/busybox
    udevd=$foreign/bin/udevadm # systemd-udevd is a link to it
    udevadm=$foreign/bin/udevadm
    rules=$foreign/lib/udev/rules.d
else
    busybox=$(command -v busybox)
    if ldd "$busybox" >/dev/null 2>&1; then
        skip "$busybox is not static (busybox-static)"
    fi
    udevd=/lib/systemd/systemd-udevd
    udevadm=$(command -v udevadm)
    rules=/lib/udev/rules.d
fi
# The USB host, the serial core of USB and the FTDI driver; configfs, the dummy UDC and the ACM
# gadget function for the Arduino Uno the guest plays, and cdc-acm: in the order they need
# each other (each module's modinfo names what it depends on).
modules="usb/common/usb-common usb/core/usbcore usb/host/xhci-hcd usb/host/xhci-pci
         usb/serial/usbserial usb/serial/ftdi_sio ../fs/configfs/configfs usb/gadget/udc/udc-core
         usb/gadget/udc/dummy_hcd usb/gadget/libcomposite usb/gadget/function/u_serial
         usb/gadget/function/usb_f_acm usb/class/cdc-acm"
kernel=$out/kernel-$version
if [ ! -f "$kernel/vmlinuz" ] || [ "$(cat "$kernel/modules" 2>/dev/null)" != "$(echo $modules)" ]; then
    rm -rf "$kernel.tmp"
    dpkg-deb -x "$deb" "$kernel.tmp"
    mkdir -p "$kernel.tmp/keep"
    cp "$kernel.tmp/boot/vmlinuz-$version" "$kernel.tmp/keep/vmlinuz"
    if [ "$arch" = arm64 ]; then
        # Debian's arm64 vmlinuz is an uncompressed Image already.
        cp "$kernel.tmp/usr/lib/linux-image-$version/broadcom/bcm2837-rpi-3-b.dtb" "$kernel.tmp/keep/rpi3b.dtb"
        fdtput -r "$kernel.tmp/keep/rpi3b.dtb" /soc/serial@7e201000/bluetooth
    fi
    order=()
    for m in $modules; do
        cp "$kernel.tmp/lib/modules/$version/kernel/drivers/$m.ko" "$kernel.tmp/keep/"
        order+=("$(basename "$m")")
    done
    printf '%s\n' "${order[@]}" > "$kernel.tmp/keep/order"
    echo $modules > "$kernel.tmp/keep/modules"
    rm -rf "$kernel"
    mv "$kernel.tmp/keep" "$kernel"
    rm -rf "$kernel.tmp"
fi
ln -sfn "kernel-$version" "$out/kernel"

root=$out/root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,lib,lib64,etc,proc,sys,dev,run,tmp,modules,usr/lib/udev/rules.d,etc/udev}
cp "$busybox" "$root/bin/busybox"
cp "$kernel"/*.ko "$kernel/order" "$root/modules/"

# A program and every library it loads, at the paths the loader looks for them. A library that
# cannot be found fails the image.
missingLibraries() {
    echo "make-image.sh: the libraries of $1:" >&2
    echo "$2" >&2
    exit 1
}
if [ "$arch" = amd64 ]; then
    copyWithLibraries() {
        local target=$1 file=$2 listing lib
        install -D -m 0755 "$file" "$root$target"
        if ! listing=$(ldd "$file" 2>&1) || grep -q "not found" <<<"$listing"; then
            missingLibraries "$file" "$listing"
        fi
        for lib in $(grep -o '/[^ ]*' <<<"$listing"); do
            # A library found in the image already (TORMA, by LD_LIBRARY_PATH) is in place.
            [[ $lib == "$root"/* ]] && continue
            [ -e "$root$lib" ] || install -D -m 0755 "$(realpath "$lib")" "$root$lib"
        done
    }
else
    # No ldd for a foreign program: its NEEDED entries, looked up where the arm64 loader would
    # look (the multiarch folders) and in the packages fetched above, each library's own in turn.
    # They go to /lib/aarch64-linux-gnu of the guest, which its loader searches.
    search=("$foreign/lib/aarch64-linux-gnu" "$foreign/usr/lib/aarch64-linux-gnu" /lib/aarch64-linux-gnu
            /usr/lib/aarch64-linux-gnu)
    copyWithLibraries() {
        local target=$1 file=$2 name dir found
        install -D -m 0755 "$file" "$root$target"
        local interpreter
        interpreter=$(aarch64-linux-gnu-readelf -l "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
        if [ -n "$interpreter" ] && [ ! -e "$root$interpreter" ]; then
            [ -e "$interpreter" ] || missingLibraries "$file" "its loader $interpreter is missing (libc6:arm64)"
            install -D -m 0755 "$(realpath "$interpreter")" "$root$interpreter"
        fi
        for name in $(aarch64-linux-gnu-readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            [ -e "$root/lib/aarch64-linux-gnu/$name" ] || [ -e "$root/opt/torma/$name" ] && continue
            [ "/lib/$name" = "$interpreter" ] && continue
            found=
            for dir in "${search[@]}"; do
                if [ -e "$dir/$name" ]; then
                    found=$dir/$name
                    break
                fi
            done
            [ -n "$found" ] || missingLibraries "$file" "$name not found in ${search[*]}"
            copyWithLibraries "/lib/aarch64-linux-gnu/$name" "$(realpath "$found")"
        done
    }
fi
copyWithLibraries /lib/systemd/systemd-udevd "$udevd"
copyWithLibraries /bin/udevadm "$udevadm"
for file in 50-udev-default.rules 60-serial.rules; do
    cp "$rules/$file" "$root/usr/lib/udev/rules.d/"
done

mkdir -p "$root/opt/torma"
cp -L "$torma_lib" "$root/opt/torma/libTORMA.so.1"
ln -s libTORMA.so.1 "$root/opt/torma/libTORMA.so"
copyWithLibraries /opt/torma/torma-ports "$torma_ports"
copyWithLibraries /opt/torma/torma-probe "$torma_probe"
LD_LIBRARY_PATH=$root/opt/torma${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} copyWithLibraries /opt/torma/guest-checks "$guest_checks"

cat > "$root/etc/passwd" <<'END'
root:x:0:0:root:/root:/bin/sh
user:x:1000:1000:user:/tmp:/bin/sh
END
cat > "$root/etc/group" <<'END'
root:x:0:
dialout:x:20:
user:x:1000:
END
install -m 0755 "$here/init" "$root/init"

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) | gzip -1 > "$out/initrd.tmp"
mv "$out/initrd.tmp" "$out/initrd"
echo "make-image.sh: $out/initrd with kernel $version"
