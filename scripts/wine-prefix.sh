#!/usr/bin/env bash
# Makes a fresh Wine prefix for the tests of the Windows program: DIR/prefix, with Wine's own
# fonts linked into its Fonts folder (Debian's Wine leaves it empty), no window decorations or
# window-manager control (with no window manager every hide waits 2 s otherwise), and COM1 to
# COM9 mapped to DIR/ports/com1 to com9 only, which the tests point at their pseudo-terminals.
# The machine is left as it was: Wine's own detection would map the machine's serial devices
# (/dev/ttyS0, its console, first) to the COM numbers left free; a folder in dosdevices under
# each of those numbers, made before Wine first starts, makes that mapping fail, so no COM port of
# the prefix ever leads to a device of the machine. No menu entries or icons are written into
# the home folder (winemenubuilder is switched off), and no session bus is started (the
# session bus address leads nowhere, so D-Bus has nothing to autolaunch).
# Exits with 77, which CTest reads as skipped, when Wine is missing.
set -euo pipefail
dir=${1:?usage: wine-prefix.sh DIR [win64|win32]}
arch=${2:-win64}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
    echo "Wine is missing: no wine64 and wineserver (Debian: wine64); no Windows tests"
    exit 77
fi
# A 32-bit prefix, a 32-bit Windows, for the installers' refusals.
if [ "$arch" = win32 ]; then
    wine=/usr/lib/wine/wine
    [ -x "$wine" ] || { echo "Wine's 32-bit half is missing (Debian: wine32 of the i386 architecture); no 32-bit prefix"; exit 77; }
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export WINEPREFIX=$dir/prefix WINEARCH=$arch WINEDEBUG=-all TMPDIR=$dir/tmp
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/frequenz-no-bus
unset DISPLAY WAYLAND_DISPLAY
[ ! -e "$WINEPREFIX" ] || { "$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true; rm -rf "$WINEPREFIX"; }
rm -rf "$dir/ports" "$TMPDIR"
mkdir -p "$dir/ports" "$TMPDIR"
log=$dir/wine-prefix.log
: > "$log"

# COM1 to COM256 taken by folders, so that Wine can place a device it finds at none of them. A
# dosdevices folder that is there already gets no drives from Wine: C: and Z: as Wine makes them.
mkdir -p "$WINEPREFIX/dosdevices" "$WINEPREFIX/drive_c"
ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
ln -s / "$WINEPREFIX/dosdevices/z:"
for n in $(seq 1 256); do mkdir "$WINEPREFIX/dosdevices/com$n"; done
"$wine" wineboot --init >> "$log" 2>&1
"$wineserver" -w

fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
for font in /usr/share/wine/fonts/*; do
    [ -e "$font" ] && ln -sf "$font" "$fonts/"
done

reg=$dir/prefix.reg
{
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for n in 1 2 3 4 5 6 7 8 9; do
        printf '"COM%s"="%s"\r\n' "$n" "$(printf '%s' "$dir/ports/com$n" | sed 's/\\/\\\\/g')"
    done
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n"Decorated"="N"\r\n'
    printf '\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:00000060\r\n'
} > "$reg"
"$wine" regedit /S "$(echo "Z:$reg" | tr / '\\')" >> "$log" 2>&1
"$wineserver" -w
# Ours from now on; the numbers above stay folders.
rmdir "$WINEPREFIX"/dosdevices/com[1-9]

# Wine makes the links again from the registry as it starts: each COMn must lead to ours.
"$wine" cmd /c exit >> "$log" 2>&1
"$wineserver" -w
for n in 1 2 3 4 5 6 7 8 9; do
    target=$(readlink "$WINEPREFIX/dosdevices/com$n" || true)
    if [ "$target" != "$dir/ports/com$n" ]; then
        echo "COM$n of the new prefix leads to '${target:-nothing}', not to $dir/ports/com$n" >&2
        exit 1
    fi
done
# No COM number of the prefix leads to a device of the machine.
for link in "$WINEPREFIX"/dosdevices/com*; do
    if [ -L "$link" ] && [[ $(readlink "$link") == /dev/* ]]; then
        echo "${link##*/} of the new prefix leads to the machine's $(readlink "$link")" >&2
        exit 1
    fi
done
echo "Wine prefix $WINEPREFIX: fonts linked, COM1..COM9 -> $dir/ports/com1..com9, no other COM port"
