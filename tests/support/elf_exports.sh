#!/usr/bin/env bash
# Fails unless the dynamic symbol table of a shared object defines exactly the names given:
# nothing of the C++ runtime or of the static parts linked into it may leave it.
#   elf_exports.sh NM LIBRARY NAME...     NM is the target's nm (CMAKE_NM)
set -euo pipefail
nm=${1:?usage: elf_exports.sh NM LIBRARY NAME...}
library=${2:?usage: elf_exports.sh NM LIBRARY NAME...}
shift 2
[ -f "$library" ] || { echo "FAIL: $library is not built"; exit 1; }

# "ADDRESS TYPE NAME" lines; a version suffix (@@V) would show the name as another.
defined=$("$nm" -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | LC_ALL=C sort)
expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
echo "${library##*/} defines:" $defined
if [ "$defined" != "$expected" ]; then
    echo "FAIL: expected exactly:" $expected
    diff <(echo "$expected") <(echo "$defined") || true
    exit 1
fi
echo "PASS: exactly the $# names leave ${library##*/}"
