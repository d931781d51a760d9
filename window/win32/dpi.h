// The DPI functions of Windows 10 1607 (user32) and 8.1 (shcore), looked up at run time, each with
// a fallback that gives the same numbers on Windows 7 and 8: the system DPI, and the system's
// metrics scaled from it. Same arguments and results as the Windows functions they stand for.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace dpi {

// GetDpiForWindow; else GetDpiForMonitor of the window's monitor; else the system DPI.
UINT getDpiForWindow(HWND window);
// The system DPI, which GetSystemMetrics and SystemParametersInfo answer for, and a new window's
// DPI unless its monitor has another.
UINT getDpiForSystem();
// GetSystemMetricsForDpi; else GetSystemMetrics scaled from the system DPI to `dpi`.
int getSystemMetricsForDpi(int index, UINT dpi);
// SystemParametersInfoForDpi; else SystemParametersInfoW, its sizes and fonts scaled to `dpi`
// for SPI_GETNONCLIENTMETRICS and SPI_GETICONTITLELOGFONT.
BOOL systemParametersInfoForDpi(UINT action, UINT param, void *value, UINT winIni, UINT dpi);
// AdjustWindowRectExForDpi; else AdjustWindowRectEx, the frame around the client area scaled.
BOOL adjustWindowRectExForDpi(RECT *rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi);

// Where the DPI and the metrics come from, newest first.
enum class Source { Window, Monitor, System };
// The newest source to use: Window, where Windows has it, unless a test build of the program
// asks for an older one, to try the fallbacks on a Windows that has the newer functions.
void useSourcesUpTo(Source newest);
// The newest source that this Windows has and that is used.
Source sourceInUse();

} // namespace dpi
