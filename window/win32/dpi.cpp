/*
 * Answers DPI questions with the newest Windows function found at run time, and otherwise from
 * older calls. functions() resolves the pointers once into a static table, limited by g_newest,
 * and a caller tests its own pointer there before falling back. The metric fallbacks share one
 * pattern: ask the older call, which answers for systemDpi(), then bring its sizes to the wanted
 * DPI with scaled(). The limit therefore has to be set before the first lookup.
 */
#include "dpi.h"

#include <initializer_list>

namespace dpi {
namespace {

// Windows 10 1607 and 8.1; declared here, since the headers of Windows 7 do not.
using GetDpiForWindowFunction = UINT(WINAPI *)(HWND);
using GetSystemMetricsForDpiFunction = int(WINAPI *)(int, UINT);
using SystemParametersInfoForDpiFunction = BOOL(WINAPI *)(UINT, UINT, PVOID, UINT, UINT);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI *)(LPRECT, DWORD, BOOL, DWORD, UINT);
using GetDpiForMonitorFunction = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
constexpr int kEffectiveDpi = 0; // MDT_EFFECTIVE_DPI

Source g_newest = Source::Window;

template <typename Function>
Function lookUp(const wchar_t *module, const char *name, bool load = false)
{
    HMODULE handle = GetModuleHandleW(module);
    // From System32 only. Windows 7 without the update that brought the LOAD_LIBRARY_SEARCH
    // flags refuses the flag, and has no shcore.dll either.
    if (!handle && load)
        handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handle)
        return nullptr;
    // Through void (*)(), the one function type that GCC lets any other be cast from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

struct Functions
{
    GetDpiForWindowFunction getDpiForWindow = nullptr;
    GetSystemMetricsForDpiFunction getSystemMetricsForDpi = nullptr;
    SystemParametersInfoForDpiFunction systemParametersInfoForDpi = nullptr;
    AdjustWindowRectExForDpiFunction adjustWindowRectExForDpi = nullptr;
    GetDpiForMonitorFunction getDpiForMonitor = nullptr;
};

// Looked up on first use, after useSourcesUpTo().
const Functions &functions()
{
    static const Functions found = [] {
        Functions f;
        if (g_newest == Source::Window) {
            f.getDpiForWindow = lookUp<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
            f.getSystemMetricsForDpi = lookUp<GetSystemMetricsForDpiFunction>(L"user32.dll", "GetSystemMetricsForDpi");
            f.systemParametersInfoForDpi =
                lookUp<SystemParametersInfoForDpiFunction>(L"user32.dll", "SystemParametersInfoForDpi");
            f.adjustWindowRectExForDpi = lookUp<AdjustWindowRectExForDpiFunction>(L"user32.dll", "AdjustWindowRectExForDpi");
        }
        // Looked up for Source::Window too, so that a user32 without GetDpiForWindow still leaves
        // the monitor's DPI to ask for.
        if (g_newest != Source::System)
            f.getDpiForMonitor = lookUp<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor", true);
        return f;
    }();
    return found;
}

// The DPI that GetSystemMetrics and SystemParametersInfo answer for: the system's.
int systemDpi()
{
    static const int found = [] {
        HDC screen = GetDC(nullptr);
        const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
        if (screen)
            ReleaseDC(nullptr, screen);
        // Must not be 0, since scaled() divides by it; without a usable answer from the screen it
        // is 96.
        return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
    }();
    return found;
}

// MulDiv rounds to the nearest: 17 at 144 DPI, over a system DPI of 96, is 25.5 and gives 26.
int scaled(int value, UINT dpi)
{
    return MulDiv(value, int(dpi), systemDpi());
}

// A negative lfHeight, which means character height, keeps its sign: -12 becomes -18 from 96 to
// 144 DPI. An lfWidth of 0, which leaves the width to Windows, stays 0.
void scale(LOGFONTW &font, UINT dpi)
{
    font.lfHeight = scaled(font.lfHeight, dpi);
    font.lfWidth = scaled(font.lfWidth, dpi);
}

} // namespace

// A call after functions() has built its table changes g_newest but no longer the functions in
// use.
void useSourcesUpTo(Source newest)
{
    g_newest = newest;
}

Source sourceInUse()
{
    const Functions &f = functions();
    return f.getDpiForWindow ? Source::Window : f.getDpiForMonitor ? Source::Monitor : Source::System;
}

UINT getDpiForWindow(HWND window)
{
    const Functions &f = functions();
    if (f.getDpiForWindow)
        return f.getDpiForWindow(window);
    UINT x = 0;
    UINT y = 0;
    // A missing function, a failed call and a DPI of 0 all end at the system DPI below.
    if (f.getDpiForMonitor
        && SUCCEEDED(f.getDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y))
        && y > 0)
        return y;
    return UINT(systemDpi());
}

UINT getDpiForSystem()
{
    return UINT(systemDpi());
}

int getSystemMetricsForDpi(int index, UINT dpi)
{
    if (const auto function = functions().getSystemMetricsForDpi)
        return function(index, dpi);
    return scaled(GetSystemMetrics(index), dpi);
}

BOOL systemParametersInfoForDpi(UINT action, UINT param, void *value, UINT winIni, UINT dpi)
{
    if (const auto function = functions().systemParametersInfoForDpi)
        return function(action, param, value, winIni, dpi);
    if (!SystemParametersInfoW(action, param, value, winIni))
        return FALSE;
    // The sizes are scaled in place in the caller's structure; other actions return their values
    // unscaled.
    if (action == SPI_GETNONCLIENTMETRICS) {
        auto &m = *static_cast<NONCLIENTMETRICSW *>(value);
        for (int *size : {&m.iBorderWidth, &m.iScrollWidth, &m.iScrollHeight, &m.iCaptionWidth, &m.iCaptionHeight,
                          &m.iSmCaptionWidth, &m.iSmCaptionHeight, &m.iMenuWidth, &m.iMenuHeight})
            *size = scaled(*size, dpi);
        // The last member, which a caller with the shorter structure from before Windows Vista
        // does not have; cbSize tells the two apart.
        if (m.cbSize >= sizeof m)
            m.iPaddedBorderWidth = scaled(m.iPaddedBorderWidth, dpi);
        for (LOGFONTW *font : {&m.lfCaptionFont, &m.lfSmCaptionFont, &m.lfMenuFont, &m.lfStatusFont, &m.lfMessageFont})
            scale(*font, dpi);
    } else if (action == SPI_GETICONTITLELOGFONT) {
        scale(*static_cast<LOGFONTW *>(value), dpi);
    }
    return TRUE;
}

BOOL adjustWindowRectExForDpi(RECT *rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi)
{
    if (const auto function = functions().adjustWindowRectExForDpi)
        return function(rect, style, menu, exStyle, dpi);
    // Kept because AdjustWindowRectEx overwrites *rect, and only the frame's thickness may be
    // scaled, not the client area.
    const RECT client = *rect;
    if (!AdjustWindowRectEx(rect, style, menu, exStyle))
        return FALSE;
    // With client.left at 0 and a frame of 8 at 96 DPI, rect->left goes from -8 to -12 at 144 DPI.
    rect->left = client.left - scaled(client.left - rect->left, dpi);
    rect->top = client.top - scaled(client.top - rect->top, dpi);
    rect->right = client.right + scaled(rect->right - client.right, dpi);
    rect->bottom = client.bottom + scaled(rect->bottom - client.bottom, dpi);
    return TRUE;
}

} // namespace dpi
