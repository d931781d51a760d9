#!/usr/bin/env bash
# Builds what the QEMU guest boots, in OUT (a folder of the build tree): Debian's kernel and the
# USB modules from the linux-image package that apt offers (fetched once with apt-get download),
# and an initramfs of busybox, udevd with its serial rules, and the build tree's TORMA, torma-ports,
# torma-probe and guest-checks with the libraries they load.
#   make-image.sh OUT LIBTORMA TORMA_PORTS TORMA_PROBE GUEST_CHECKS
# Exit 77 (a skip for CTest) when a tool or package of the qemu group is missing.
set -euo pipefail
out=$(realpath -m "$1")
torma_lib=$2 torma_ports=$3 torma_probe=$4 guest_checks=$5
here=$(dirname "$(realpath "$0")")

for tool in busybox cpio /lib/systemd/systemd-udevd udevadm apt-get dpkg-deb; do
    if ! command -v "$tool" >/dev/null && [ ! -x "$tool" ]; then
        echo "make-image.sh: $tool missing (scripts/setup.sh qemu installs it)" >&2
        exit 77
    fi
done
busybox=$(command -v busybox)
if ldd "$busybox" >/dev/null 2>&1; then
    echo "make-image.sh: $busybox is not static (busybox-static)" >&2
    exit 77
fi

mkdir -p "$out/deb"
version=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: linux-image-\(.*-amd64\)$/\1/p' | head -n 1)
if [ -z "$version" ]; then
    echo "make-image.sh: apt offers no linux-image-amd64 (apt-get update?)" >&2
    exit 77
fi
deb=$(ls "$out"/deb/linux-image-"$version"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
    # apt-get download as root warns that _apt cannot write here; the file comes all the same.
    (cd "$out/deb" && apt-get download -q "linux-image-$version" 2>&1 | grep -v "unsandboxed" || true)
    deb=$(ls "$out"/deb/linux-image-"$version"_*.deb 2>/dev/null | head -n 1 || true)
    [ -n "$deb" ] || { echo "make-image.sh: apt-get download linux-image-$version failed" >&2; exit 77; }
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
copyWithLibraries() {
    local target=$1 file=$2 listing lib
    install -D -m 0755 "$file" "$root$target"
    if ! listing=$(ldd "$file" 2>&1) || grep -q "not found" <<<"$listing"; then
        echo "make-image.sh: the libraries of $file:" >&2
        echo "$listing" >&2
        exit 1
    fi
    for lib in $(grep -o '/[^ ]*' <<<"$listing"); do
        [ -e "$root$lib" ] || install -D -m 0755 "$(realpath "$lib")" "$root$lib"
    done
}
copyWithLibraries /lib/systemd/systemd-udevd /lib/systemd/systemd-udevd
copyWithLibraries /bin/udevadm "$(command -v udevadm)"
for rules in 50-udev-default.rules 60-serial.rules; do
    cp "/lib/udev/rules.d/$rules" "$root/usr/lib/udev/rules.d/"
done

mkdir -p "$root/opt/torma"
cp -L "$torma_lib" "$root/opt/torma/libTORMA.so.1"
ln -s libTORMA.so.1 "$root/opt/torma/libTORMA.so"
copyWithLibraries /opt/torma/torma-ports "$torma_ports"
copyWithLibraries /opt/torma/torma-probe "$torma_probe"
LD_LIBRARY_PATH=$root/opt/torma copyWithLibraries /opt/torma/guest-checks "$guest_checks"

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
