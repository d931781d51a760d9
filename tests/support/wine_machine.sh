#!/usr/bin/env bash
# That the tests under Wine leave the machine as they found it.
#   wine_machine.sh before STAMP         notes the time before the first of them
#   wine_machine.sh after STAMP TESTS    after the last: fails on a menu entry or icon that Wine
#                                        wrote into the home folder for a program of TESTS (the
#                                        tests' build folder), a process still running that
#                                        they started (dbus-daemon and wineserver among them),
#                                        or a COM port of a prefix under TESTS that leads to a
#                                        device of the machine
set -euo pipefail
mode=${1:?usage: wine_machine.sh before STAMP | after STAMP TESTS}
stamp=${2:?usage: wine_machine.sh before STAMP | after STAMP TESTS}
if [ "$mode" = before ]; then
    mkdir -p "$(dirname "$stamp")"
    : > "$stamp"
    exit 0
fi
tests=$(cd "${3:?usage: wine_machine.sh after STAMP TESTS}" && pwd)
[ -f "$stamp" ] || { echo "FAIL: no $stamp: wine_machine.sh before did not run"; exit 1; }
config=${XDG_CONFIG_HOME:-$HOME/.config}
data=${XDG_DATA_HOME:-$HOME/.local/share}
failed=0

# winemenubuilder's entries name the prefix they start the program in, and their icons.
entries=$(find "$config/menus" "$data/applications" "$data/desktop-directories" -type f \
              \( -name '*.desktop' -o -name '*.menu' -o -name '*.directory' \) -newer "$stamp" \
              -exec grep -l -F "$tests" {} + 2>/dev/null || true)
for entry in $entries; do
    echo "FAIL: Wine wrote a menu entry into the home folder: $entry"
    failed=1
    icon=$(sed -n 's/^Icon=//p' "$entry" | head -1)
    if [ -n "$icon" ] && found=$(find "$data/icons" -name "$icon.*" 2>/dev/null) && [ -n "$found" ]; then
        echo "FAIL: and its icons:" $found
    fi
done
# Icons cannot name their prefix: new ones from Wine are reported, since a test beside this one
# (another build's) may have written them.
if new=$(find "$data/icons" -type f -newer "$stamp" -path '*/apps/*' 2>/dev/null) && [ -n "$new" ]; then
    echo "Note: icons written into $data/icons while the tests ran:" $new
fi

# Every process that a test started has the tests' folders in its environment, Wine's server
# and services and any bus they launched among them. Wine's server lingers for a moment after
# its last program.
left=
for _ in $(seq 50); do
    left=
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" != $$ ] || continue
        if tr '\0' '\n' < "$environ" 2>/dev/null | grep -Eq "^(WINEPREFIX|FREQUENZ_WINDOWS_BUILDS|FREQUENZ_WINE_PREFIX)=$tests"; then
            left+=" $pid:$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | cut -c1-80)"
        fi
    done
    [ -n "$left" ] || break
    sleep 0.2
done
if [ -n "$left" ]; then
    echo "FAIL: processes of the tests outlived them:$left"
    failed=1
fi

# No COM port of a prefix that the tests keep leads to a device of the machine.
ports=0
while IFS= read -r dosdevices; do
    for link in "$dosdevices"/com*; do
        [ -L "$link" ] || continue
        ports=$((ports + 1))
        case $(readlink "$link") in
            /dev/*) echo "FAIL: $link leads to the machine's $(readlink "$link")"; failed=1 ;;
        esac
    done
done < <(find "$tests" -maxdepth 4 -type d -name dosdevices 2>/dev/null)

[ "$failed" -ne 0 ] || echo "PASS: no menu entry, no process left, $ports COM links of the prefixes, none to a device"
exit "$failed"
