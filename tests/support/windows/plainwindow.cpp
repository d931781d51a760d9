// The floor for the Windows program's start-up: the same window written the plain Win32 way,
// with no serial line and no DPI or font logic. The same class (its name, so that the observer
// finds it, and its icon), style, twenty controls (fourteen child windows, and the bar's frame,
// bar and four ticks painted), faces and texts, built with the program's flags and manifest;
// scripts/bench-wine.sh starts it against the installed frequenz.exe.
#include "layout.h"
#include "twips.h"
#include "windowclass.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <commctrl.h>

namespace {

// WinMain registers the class, creates the hidden window, fills it with the child controls listed
// in kControls and gives each its font before showing it, so no half-built window appears.
// Positions are kept in twips and converted at kStandardDpi, whatever the monitor. The frame and
// ticks are no child windows: windowProc has paint draw them again at each WM_PAINT. No WM_COMMAND
// is handled, so a click does only what the control does by itself. Closing the window posts the
// quit message that ends the loop.
constexpr int kLabel1Id = int(layout::ControlId::Label1);
constexpr int kText1Id = int(layout::ControlId::Text1);
constexpr int kCheck1Id = int(layout::ControlId::Check1);
constexpr int kText2Id = int(layout::ControlId::Text2);
constexpr int kCommand1Id = int(layout::ControlId::Command1);
constexpr int kOption1Id = int(layout::ControlId::Option1);

// One row per child window. WinMain adds WS_CHILD and WS_VISIBLE to each style, so the rows hold
// only what differs.
struct Control
{
    const wchar_t *windowClass;
    int id;
    const wchar_t *text;
    DWORD style;
    DWORD exStyle;
    int left, top, width, height; // twips
    // True takes the 18-point display font, false the system's message font.
    bool displayFont;
};

// The port buttons have consecutive ids, which CheckRadioButton needs to treat them as a range.
// They carry no WS_GROUP, so they stay in the group begun by Command1, and Windows clears the
// others when one is clicked.
const Control kControls[] = {
    {L"STATIC", kLabel1Id, L"Frequenz:", SS_LEFT | SS_NOPREFIX | WS_GROUP, 0, 360, 240, 1815, 495, true},
    {L"EDIT", kText1Id, L"0 Hz", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, 2400, 240, 3015, 495, true},
    {L"BUTTON", kCheck1Id, L"Drehzahl:", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 0, 120, 840, 1935, 495, true},
    {L"EDIT", kText2Id, L"0 U / min", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, 2400, 960, 3015, 495, true},
    {L"BUTTON", kCommand1Id, L"Anzeigen l\u00f6schen", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 1560, 2280, 2775, 375, false},
    {L"BUTTON", kOption1Id + 0, L"COM1", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 840, 2880, 1095, 255, false},
    {L"BUTTON", kOption1Id + 1, L"COM2", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 1800, 2880, 1095, 255, false},
    {L"BUTTON", kOption1Id + 2, L"COM3", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 2760, 2880, 975, 255, false},
    {L"BUTTON", kOption1Id + 3, L"COM4", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 3720, 2880, 975, 255, false},
    {L"BUTTON", kOption1Id + 4, L"COM5", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 840, 3360, 855, 255, false},
    {L"BUTTON", kOption1Id + 5, L"COM6", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 1800, 3360, 855, 255, false},
    {L"BUTTON", kOption1Id + 6, L"COM7", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 2760, 3360, 855, 255, false},
    {L"BUTTON", kOption1Id + 7, L"COM8", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 3720, 3360, 975, 255, false},
    {L"BUTTON", kOption1Id + 8, L"COM9", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 840, 3840, 855, 255, false},
};
// No sizing border and no maximize box, so the layout never has to follow a new size.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

void paint(HDC dc)
{
    // FrameRect draws its border inside the rectangle, and right and bottom are exclusive, so
    // position plus size gives the exact edges.
    const PixelRect f = twipsToPixels({360, 1680, 5055, 255}, kStandardDpi);
    const RECT frame{f.x, f.y, f.x + f.width, f.y + f.height};
    HBRUSH red = CreateSolidBrush(RGB(192, 0, 0));
    FrameRect(dc, &frame, red);
    DeleteObject(red);
    for (int i = 0; i < 4; ++i) {
        // The ticks stand 1000 twips apart: i = 0 to 3 gives 1360, 2360, 3360 and 4360.
        const PixelRect l = twipsToPixels({1360 + 1000 * i, 1680, kTwipsPerPixel, 360}, kStandardDpi);
        const RECT tick{l.x, l.y, l.x + 1, l.y + l.height};
        // A system colour brush belongs to Windows and must not be deleted, unlike the red one
        // created above.
        FillRect(dc, &tick, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also marks the area as drawn; without it Windows would keep sending WM_PAINT.
        HDC dc = BeginPaint(hwnd, &ps);
        paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // DefWindowProcW answers the close button by destroying the window, which leads here.
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&common);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a colour index plus one in place of a brush, so that index 0 is not mistaken
    // for no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = FREQUENZ_WINDOW_CLASS;
    if (!RegisterClassExW(&windowClass))
        return 1;
    // This is the client area alone. AdjustWindowRectEx grows it by caption and borders, which can
    // make left and top negative, so the window's size is taken from the differences.
    RECT frame{0, 0, twipsToPixels(5700, kStandardDpi), twipsToPixels(4215, kStandardDpi)};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
    HWND window = CreateWindowExW(0, FREQUENZ_WINDOW_CLASS, L"Frequenz", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    // A negative height asks for the character height without internal leading. At 96 DPI, 18
    // points give 18 * 96 / 72 = 24, passed as -24.
    HFONT display = CreateFontW(-MulDiv(18, kStandardDpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                L"MS Sans Serif");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT message = CreateFontIndirectW(&metrics.lfMessageFont);
    for (const Control &c : kControls) {
        const PixelRect r = twipsToPixels({c.left, c.top, c.width, c.height}, kStandardDpi);
        // For a child window the menu parameter carries the control's id.
        HWND child = CreateWindowExW(c.exStyle, c.windowClass, c.text, WS_CHILD | WS_VISIBLE | c.style, r.x, r.y, r.width,
                                     r.height, window, reinterpret_cast<HMENU>(INT_PTR(c.id)), instance, nullptr);
        // FALSE asks for no redraw, as nothing is on the screen yet.
        SendMessageW(child, WM_SETFONT, WPARAM(c.displayFont ? display : message), FALSE);
    }
    CheckRadioButton(window, kOption1Id, kOption1Id + 8, kOption1Id);
    ShowWindow(window, showCommand);
    // Sends the first WM_PAINT at once instead of leaving it until the queue is empty.
    UpdateWindow(window);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error; testing for more than 0 ends the loop on
    // both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Controls do not own the font set on them, so both fonts must live until the window is gone.
    DeleteObject(display);
    DeleteObject(message);
    return int(msg.wParam);
}
