#!/usr/bin/env bash
# Builds the packages of one commit twice and compares them byte for byte: two checkouts in
# folders of different names and depths, the first built inside its sources, the second in a
# folder beside them; one after the other, so at different times, and in different time zones.
# Both with umask 022, as dpkg-buildpackage sets it (CPack writes the .deb's own three members
# with the modes that the umask leaves), and on the same file system ($TMPDIR, else /tmp):
# CPack adds the staged folders' sizes on disk into the .deb's Installed-Size. The packages: the amd64 .deb, the arm64 .deb (where
# its cross compilers and Debian's arm64 Qt are installed: scripts/setup.sh arm64), and the
# Windows installers and zips of both architectures (where MinGW-w64 is: scripts/setup.sh
# windows). Prints the SHA-256 of each package of both builds and the seconds each build took.
#   scripts/reproduce.sh [-c COMMIT] [-k] [PART...]
#     COMMIT   what to build (default HEAD): its committed state, not the working tree
#     -k       keeps the two builds (the folder is printed), e.g. for diffoscope
#     PART     amd64, arm64, windows (default: each of them whose tools are installed)
# SOURCE_DATE_EPOCH is honoured where set; otherwise each package takes the commit's date
# (cmake/package_epoch.cmake). Exits 1 when a package differs, 77 when no part can be built.
set -euo pipefail
commit=HEAD keep=
while getopts c:k option; do
    case $option in
    c) commit=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
top=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$top" rev-parse --verify "$commit^{commit}")
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Why a part cannot be built here; nothing when it can.
missing() {
    case $1 in
    amd64) [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ] || { echo "not an amd64 machine"; return; }
           command -v g++ > /dev/null && [ -d /usr/lib/x86_64-linux-gnu/cmake/Qt6 ] \
               || echo "no g++ or Qt 6 (scripts/setup.sh build)" ;;
    arm64) command -v aarch64-linux-gnu-g++ > /dev/null && [ -d /usr/lib/aarch64-linux-gnu/cmake/Qt6 ] \
               || echo "no aarch64-linux-gnu-g++ or arm64 Qt 6 (scripts/setup.sh arm64)" ;;
    windows) command -v x86_64-w64-mingw32-g++-posix > /dev/null && command -v i686-w64-mingw32-g++-posix > /dev/null \
               || echo "no MinGW-w64 (scripts/setup.sh windows)" ;;
    esac
}
asked=("$@")
[ $# -gt 0 ] || asked=(amd64 arm64 windows)
parts=()
for part in "${asked[@]}"; do
    case $part in
    amd64|arm64|windows) ;;
    *) echo "unknown part $part: amd64, arm64 or windows" >&2; exit 2 ;;
    esac
    why=$(missing "$part")
    if [ -z "$why" ]; then
        parts+=("$part")
    else
        echo "left out: $part: $why"
    fi
done
[ ${#parts[@]} -gt 0 ] || { echo "SKIP: none of the parts can be built here"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/frequenz-reproduce.XXXXXX")
if [ -n "$keep" ]; then
    trap 'echo "the builds are kept in $work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi

# build NAME SOURCES BUILDS: checks the commit out into SOURCES, builds each part in
# BUILDS/PART and copies its packages to $work/NAME/.
build() {
    local name=$1 src=$2 out=$3 part dir started
    git clone --quiet --shared --no-checkout "$top" "$src"
    git -C "$src" -c advice.detachedHead=false checkout --quiet --detach "$commit"
    mkdir -p "$work/$name"
    for part in "${parts[@]}"; do
        started=$SECONDS
        case $part in
        amd64|arm64)
            local preset=default
            [ "$part" = amd64 ] || preset=arm64
            dir=$out/$part
            (cd "$src" && cmake --preset "$preset" -B "$dir" -DBUILD_TESTING=OFF) > "$work/$name-$part.log" 2>&1 \
                && cmake --build "$dir" --parallel "$jobs" >> "$work/$name-$part.log" 2>&1 \
                && (cd "$dir" && cpack -G DEB) >> "$work/$name-$part.log" 2>&1 \
                || { tail -n 30 "$work/$name-$part.log"; echo "FAIL: the $part build $name"; exit 1; }
            cp "$dir"/*.deb "$work/$name/"
            ;;
        windows)
            for arch in x86_64 i686; do
                dir=$out/windows-$arch
                (cd "$src" && cmake --preset "windows-$arch" -B "$dir" -DBUILD_TESTING=OFF) > "$work/$name-$arch.log" 2>&1 \
                    && cmake --build "$dir" --parallel "$jobs" >> "$work/$name-$arch.log" 2>&1 \
                    && cmake --build "$dir" --target package >> "$work/$name-$arch.log" 2>&1 \
                    || { tail -n 30 "$work/$name-$arch.log"; echo "FAIL: the Windows $arch build $name"; exit 1; }
                cp "$dir"/Frequenz-*.zip "$work/$name/"
                cp "$dir"/Frequenz-*.exe "$work/$name/" 2>/dev/null || true
            done
            ;;
        esac
        echo "build $name, $part: $((SECONDS - started)) s"
    done
}

echo "commit $commit, parts: ${parts[*]}, $jobs jobs"
if [ "$commit" = "$(git -C "$top" rev-parse HEAD)" ] && [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
    echo "note: the working tree's uncommitted changes are not in these builds"
fi
( umask 022; export TZ=UTC0; build first "$work/a/frequenz" "$work/a/frequenz/build" )
( umask 022; export TZ=XST-13:45; build second "$work/bb/c/sources" "$work/out/second" )

status=0
compared=0
for file in "$work"/first/*; do
    name=${file##*/}
    other=$work/second/$name
    sha256sum "$file" "$other" | sed "s|$work/||"
    if [ ! -f "$other" ]; then
        echo "FAIL: the second build made no $name"
        status=1
    elif ! cmp -s "$file" "$other"; then
        echo "FAIL: $name differs${keep:+ (diffoscope $file $other)}"
        status=1
    fi
    compared=$((compared + 1))
done
for file in "$work"/second/*; do
    [ -f "$work/first/${file##*/}" ] || { echo "FAIL: the first build made no ${file##*/}"; status=1; }
done
[ "$status" -ne 0 ] || echo "PASS: $compared packages identical byte for byte"
exit "$status"
