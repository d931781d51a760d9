#include "fatal.h"
#include "frequenz.h"
#include "tormaline.h"

#ifdef FREQUENZ_DPI_SOURCE_FROM_ENVIRONMENT
#include "dpi.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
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
