#include "fatal.h"
#include "frequenz.h"
#include "tormaline.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#ifdef FREQUENZ_DPI_SOURCE_FROM_ENVIRONMENT
#include "dpi.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#endif

namespace {

// Every DLL loaded by name from here on, also those that system DLLs load later on their own,
// comes from System32 or the program's folder, never from the current folder or PATH (a zip
// unpacked into Downloads beside a planted DLL). Looked up at run time: Windows 7 without
// KB2533623 lacks it, and there SetDllDirectoryW(L"") at least takes the current folder out.
void restrictDllSearch()
{
    using SetDefaultDllDirectories = BOOL(WINAPI *)(DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    if (found && reinterpret_cast<SetDefaultDllDirectories>(reinterpret_cast<void *>(found))(
                     LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR))
        return;
    SetDllDirectoryW(L"");
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    restrictDllSearch();
#ifdef FREQUENZ_DPI_SOURCE_FROM_ENVIRONMENT
    // Test builds only: FREQUENZ_DPI_SOURCE=monitor or system tries the fallbacks of older Windows.
    if (const char *source = std::getenv("FREQUENZ_DPI_SOURCE"))
        dpi::useSourcesUpTo(std::string(source) == "system" ? dpi::Source::System : dpi::Source::Monitor);
#endif
    TormaLine line(win32window::reportFatalError);
    win32window::Frequenz window(line, instance);
    if (!window.create())
        return 1;
#ifdef FREQUENZ_DPI_SOURCE_FROM_ENVIRONMENT
    const dpi::Source used = dpi::sourceInUse();
    std::fprintf(stderr, "DPI source: %s\n",
                 used == dpi::Source::Window ? "window" : used == dpi::Source::Monitor ? "monitor" : "system");
    std::fflush(stderr);
#endif
    // TORMA is loaded by the first OPENCOM, so a missing one is reported before any window shows.
    window.load();
    window.show(showCommand);
    return window.run();
}
