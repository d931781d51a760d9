#include "fatal.h"
#include "frequenz.h"
#include "tormaline.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    TormaLine line(win32window::reportFatalError);
    win32window::Frequenz window(line, instance);
    if (!window.create())
        return 1;
    // TORMA is loaded by the first OPENCOM, so a missing one is reported before any window shows.
    window.load();
    window.show(showCommand);
    return window.run();
}
