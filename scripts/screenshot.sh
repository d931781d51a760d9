#!/usr/bin/env bash
# Takes a screenshot of the real window under Xvfb, with counter-sim running and the speed
# switched on, into docs/frequenz.png (or $1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --preset default > /dev/null && cmake --build --preset default --parallel "$(nproc)" > /dev/null
for p in xvfb imagemagick xdotool; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
out=${1:-docs/frequenz.png}
mkdir -p "$(dirname "$out")"

dir=$(mktemp -d)
app= sim= xvfb=
# Only what has been started is stopped.
trap 'for p in $app $sim $xvfb; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 400x300x24 > /dev/null 2>&1 &
xvfb=$!
build/bin/counter-sim --link "$dir/com1" --hz 47 --period-ms 500 > /dev/null &
sim=$!
sleep 1
DISPLAY=$display TORMA_COM1="$dir/com1" build/bin/frequenz &
app=$!
sleep 2
# The window sits at the screen's top-left corner (no window manager); Check1 is at 8,56.
DISPLAY=$display xdotool mousemove 20 72 click 1
sleep 2.5
DISPLAY=$display import -window root -crop 380x281+0+0 "$out"
echo "wrote $out"
