#!/usr/bin/env bash
# Fails when a shipped Windows binary cannot start on Windows 7 SP1: it imports from a DLL that
# Windows 7 lacks (only those of the list below are allowed), imports a function that came with
# Windows 8 or later (a deny-list of the families a program like this reaches: DPI, DLL search,
# precise time, address waits and barriers, thread names, newer file and memory calls), or asks
# for a subsystem or system version above 6.1.
#   windows_imports.sh BUILDS     BUILDS holds windows-x86_64/ and windows-i686/
set -euo pipefail
builds=${1:?usage: windows_imports.sh BUILDS}
objdump=$(command -v x86_64-w64-mingw32-objdump || true)
[ -n "$objdump" ] || { echo "SKIP: no x86_64-w64-mingw32-objdump (Debian: binutils-mingw-w64)"; exit 77; }

allowed_dlls='^(kernel32|user32|gdi32|comctl32|msvcrt|advapi32|shell32|ole32|setupapi|cfgmgr32)\.dll$'
newer_functions='^(GetDpiForWindow|GetDpiForSystem|GetSystemDpiForProcess|GetSystemMetricsForDpi|SystemParametersInfoForDpi|AdjustWindowRectExForDpi|EnableNonClientDpiScaling|SetProcessDpiAwarenessContext|SetThreadDpiAwarenessContext|GetThreadDpiAwarenessContext|GetWindowDpiAwarenessContext|AreDpiAwarenessContextsEqual|IsValidDpiAwarenessContext|GetAwarenessFromDpiAwarenessContext|GetDpiFromDpiAwarenessContext|SetThreadDpiHostingBehavior|LogicalToPhysicalPointForPerMonitorDPI|PhysicalToLogicalPointForPerMonitorDPI|GetDpiForMonitor|SetProcessDpiAwareness|GetProcessDpiAwareness|AddDllDirectory|RemoveDllDirectory|SetDefaultDllDirectories|GetSystemTimePreciseAsFileTime|QueryUnbiasedInterruptTimePrecise|WaitOnAddress|WakeByAddressSingle|WakeByAddressAll|InitializeSynchronizationBarrier|EnterSynchronizationBarrier|DeleteSynchronizationBarrier|SetThreadDescription|GetThreadDescription|GetCurrentThreadStackLimits|SetThreadInformation|GetThreadInformation|GetProcessInformation|SetProcessInformation|GetProcessMitigationPolicy|SetProcessMitigationPolicy|CreateFile2|CopyFile2|GetOverlappedResultEx|PrefetchVirtualMemory|VirtualAlloc2|MapViewOfFile3|CreateFileMapping2|GetFirmwareType|GetSystemCpuSetInformation|EnableMouseInPointer|GetPointerType)$'

failed=0
checked=0
for arch in x86_64 i686; do
    for file in "$builds/windows-$arch/bin/frequenz.exe" "$builds/windows-$arch/bin/TORMA.dll" "$builds/windows-$arch/bin/torma-ports.exe"; do
        [ -f "$file" ] || { echo "FAIL: $file is not built"; failed=1; continue; }
        dump=$("$objdump" -p "$file")
        dlls=$(awk '/^[[:space:]]*DLL Name:/ { print tolower($3) }' <<< "$dump")
        # The names of the import tables: "  vma  hint  name" lines after each "DLL Name:".
        functions=$(awk '/^[[:space:]]*DLL Name:/ { in_table = 1; next }
                         in_table && /^[[:space:]]*$/ { in_table = 0 }
                         in_table && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print $3 }' <<< "$dump")
        subsystem=$(awk '/^MajorSubsystemVersion/ { major = $2 } /^MinorSubsystemVersion/ { minor = $2 }
                         END { print major "." minor }' <<< "$dump")
        os=$(awk '/^MajorOSystemVersion/ { major = $2 } /^MinorOSystemVersion/ { minor = $2 }
                  END { print major "." minor }' <<< "$dump")
        echo "$arch ${file##*/}: subsystem $subsystem, system $os, $(wc -l <<< "$functions") functions from" $dlls
        [ -n "$functions" ] || { echo "FAIL: no import table read from $file"; failed=1; }
        for dll in $dlls; do
            grep -Eq "$allowed_dlls" <<< "$dll" || { echo "FAIL: $file imports from $dll"; failed=1; }
        done
        if newer=$(grep -E "$newer_functions" <<< "$functions"); then
            echo "FAIL: $file imports what Windows 7 SP1 lacks:" $newer
            failed=1
        fi
        for version in "$subsystem" "$os"; do
            awk -v v="$version" 'BEGIN { split(v, p, "."); exit !(p[1] < 6 || (p[1] == 6 && p[2] <= 1)) }' \
                || { echo "FAIL: $file asks for Windows $version"; failed=1; }
        done
        checked=$((checked + 1))
    done
done
[ "$failed" -eq 0 ] && echo "PASS: $checked binaries start on Windows 7 SP1 as far as their imports say"
exit "$failed"
