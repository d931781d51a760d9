#include "frequenz.h"

#include "controls.h"
#include "dpi.h"
#include "serialline.h"
#include "texts.h"
#include "twips.h"
#include "utf16.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <vector>

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr int kBarLeft = 360;
constexpr int kBarTop = 1680;
constexpr int kBarHeight = 255;
constexpr int kFrameWidth = 5055;
constexpr int kClientWidth = 5700;
constexpr int kClientHeight = 4215;
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

struct Control
{
    const wchar_t *windowClass;
    int id;
    const char *text; // UTF-8
    DWORD style;
    DWORD exStyle;
    int left, top, width, height; // twips
    bool displayFont;             // "MS Sans Serif" 18 pt, else the window's default
};

// In creation order. The radio buttons are raised over their left neighbours afterwards, whose
// rectangles reach into theirs.
const Control kControls[] = {
    {L"STATIC", kLabel1Id, "Frequenz:", SS_LEFT | SS_NOPREFIX | WS_GROUP, 0, 360, 240, 1815, 495, true},
    {L"EDIT", kText1Id, "0 Hz", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, 2400, 240, 3015, 495, true},
    {L"BUTTON", kCheck1Id, "Drehzahl:", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 0, 120, 840, 1935, 495, true},
    {L"EDIT", kText2Id, "0 U / min", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, 2400, 960, 3015, 495, true},
    {L"BUTTON", kCommand1Id, "Anzeigen löschen", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 1560, 2280, 2775, 375, false},
    {L"BUTTON", kOption1Id + 0, "COM1", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 840, 2880, 1095, 255, false},
    {L"BUTTON", kOption1Id + 1, "COM2", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 1800, 2880, 1095, 255, false},
    {L"BUTTON", kOption1Id + 2, "COM3", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 2760, 2880, 975, 255, false},
    {L"BUTTON", kOption1Id + 3, "COM4", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 3720, 2880, 975, 255, false},
    {L"BUTTON", kOption1Id + 4, "COM5", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 840, 3360, 855, 255, false},
    {L"BUTTON", kOption1Id + 5, "COM6", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 1800, 3360, 855, 255, false},
    {L"BUTTON", kOption1Id + 6, "COM7", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 2760, 3360, 855, 255, false},
    {L"BUTTON", kOption1Id + 7, "COM8", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 3720, 3360, 975, 255, false},
    {L"BUTTON", kOption1Id + 8, "COM9", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0, 840, 3840, 855, 255, false},
};

// The keyboard's stops, in the order of Tab; the radio group is one stop, its selected button.
const int kTabStops[] = {kOption1Id, kText1Id, kCheck1Id, kText2Id, kCommand1Id};

using utf16::wide;

std::chrono::nanoseconds now()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

int pixels(int twips, int dpi)
{
    return twipsToPixels(twips, dpi);
}

const Control *controlFor(int id)
{
    for (const Control &c : kControls)
        if (c.id == id)
            return &c;
    return nullptr;
}

bool isPort(int id)
{
    return id >= kOption1Id && id < kOption1Id + texts::kLastPort;
}

// The widest text each large control has to hold, and the room for it beside its check box or
// inside its edges.
struct Fit
{
    int id;
    std::string text;
};

std::vector<Fit> textsToFit()
{
    return {{kLabel1Id, "Frequenz:"},
            {kCheck1Id, "Drehzahl:"},
            {kText1Id, texts::frequencyText(65535)},
            {kText2Id, texts::speedText(kMaxSpeed)},
            {kText2Id, "0 U / min"}};
}

int roomFor(int id, int dpi)
{
    const Control *c = controlFor(id);
    const int width = pixels(c->left + c->width, dpi) - pixels(c->left, dpi);
    if (id == kCheck1Id) // the box and the gap after it
        return width - dpi::getSystemMetricsForDpi(SM_CXMENUCHECK, dpi) - MulDiv(6, dpi, 96);
    if (id == kText1Id || id == kText2Id) // the sunken edges and the edit's margins
        return width - 2 * dpi::getSystemMetricsForDpi(SM_CXEDGE, dpi) - MulDiv(6, dpi, 96);
    return width;
}

// "MS Sans Serif" 18 pt where that face has that size; else the first face of like width in which
// every text fits its control. A bitmap face without the size would be drawn smaller, and a face
// that is missing altogether is replaced by whatever Windows picks: both are refused here.
HFONT createDisplayFont(int dpi)
{
    const wchar_t *faces[] = {L"MS Sans Serif", L"Microsoft Sans Serif", L"Arial", L"Liberation Sans", L"Tahoma"};
    const int em = MulDiv(18, dpi, 72);
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT chosen = nullptr;
    for (const wchar_t *face : faces) {
        HFONT font = CreateFontW(-em, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
        if (!font)
            continue;
        const HGDIOBJ previous = SelectObject(dc, font);
        wchar_t realised[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, realised);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        bool fits = _wcsicmp(realised, face) == 0 && std::abs(int(metrics.tmHeight - metrics.tmInternalLeading) - em) <= 1;
        for (const Fit &f : textsToFit()) {
            const std::wstring text = wide(f.text);
            SIZE size{};
            fits = fits && GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size) && size.cx <= roomFor(f.id, dpi);
        }
        SelectObject(dc, previous);
        if (fits) {
            chosen = font;
            break;
        }
        DeleteObject(font);
    }
    DeleteDC(dc);
    if (!chosen) // none of them: the nearest Windows finds to the first
        chosen = CreateFontW(-em, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, faces[0]);
    return chosen;
}

// The font Windows gives message boxes and dialogs, at the window's DPI.
HFONT createWindowFont(int dpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!dpi::systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, UINT(dpi)))
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

void deleteFont(HFONT font)
{
    if (font && font != GetStockObject(DEFAULT_GUI_FONT))
        DeleteObject(font);
}

} // namespace

Frequenz::Frequenz(SerialLine &line, HINSTANCE instance)
    : m_instance(instance)
    , m_behaviour(line, *this)
{
}

Frequenz::~Frequenz()
{
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    deleteFont(m_displayFont);
    deleteFont(m_windowFont);
}

bool Frequenz::create()
{
    INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&common);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = m_instance;
    windowClass.hIcon = LoadIconW(m_instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = FREQUENZ_WINDOW_CLASS;
    if (!RegisterClassExW(&windowClass))
        return false;

    // Sized for 96 dpi here, for the window's own DPI in layout().
    m_hwnd = CreateWindowExW(0, FREQUENZ_WINDOW_CLASS, L"Frequenz", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             pixels(kClientWidth, 96), pixels(kClientHeight, 96), nullptr, nullptr, m_instance, this);
    if (!m_hwnd)
        return false;

    for (const Control &c : kControls) {
        HWND child = CreateWindowExW(c.exStyle, c.windowClass, wide(c.text).c_str(), WS_CHILD | WS_VISIBLE | c.style, 0,
                                     0, 0, 0, m_hwnd, reinterpret_cast<HMENU>(INT_PTR(c.id)), m_instance, nullptr);
        if (!child)
            return false;
    }
    // One group: the first of it in Z order (raised last) starts it, the label after it ends it.
    for (int port = texts::kFirstPort; port <= texts::kLastPort; ++port)
        SetWindowPos(control(kOption1Id + port - 1), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    HWND last = control(kOption1Id + texts::kLastPort - 1);
    SetWindowLongPtrW(last, GWL_STYLE, GetWindowLongPtrW(last, GWL_STYLE) | WS_GROUP | WS_TABSTOP);
    CheckRadioButton(m_hwnd, kOption1Id, kOption1Id + texts::kLastPort - 1, kOption1Id);

    layout(int(dpi::getDpiForWindow(m_hwnd)));
    SetFocus(control(kOption1Id));
    return true;
}

void Frequenz::layout(int dpi)
{
    m_dpi = dpi > 0 ? dpi : kStandardDpi;
    RECT frame{0, 0, pixels(kClientWidth, m_dpi), pixels(kClientHeight, m_dpi)};
    dpi::adjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, 0, UINT(m_dpi));
    SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    HFONT display = createDisplayFont(m_dpi);
    HFONT window = createWindowFont(m_dpi);
    for (const Control &c : kControls) {
        const PixelRect r = twipsRect(c.left, c.top, c.width, c.height, m_dpi);
        HWND child = control(c.id);
        SetWindowPos(child, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(child, WM_SETFONT, WPARAM(c.displayFont ? display : window), TRUE);
    }
    deleteFont(m_displayFont);
    deleteFont(m_windowFont);
    m_displayFont = display;
    m_windowFont = window;
    InvalidateRect(m_hwnd, nullptr, TRUE);
}

void Frequenz::load()
{
    m_behaviour.load();
    // The first tick one interval from now, the later ones every interval after it.
    m_schedule = TickSchedule(now(), FrequenzBehaviour::kTickInterval);
    m_timerRunning = true;
    armTimer(m_schedule.untilNext(now()));
}

void Frequenz::show(int showCommand)
{
    ShowWindow(m_hwnd, showCommand);
    UpdateWindow(m_hwnd);
    SetFocus(control(kOption1Id));
}

int Frequenz::run()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_KEYDOWN && handleKey(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return int(message.wParam);
}

void Frequenz::armTimer(std::chrono::nanoseconds wait)
{
    // A USER timer, re-armed for each tick: it fires late by up to Windows' timer granularity,
    // and the schedule takes that off the next wait, so the ticks do not drift.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    SetTimer(m_hwnd, kTimerId, UINT(ms > USER_TIMER_MINIMUM ? ms : USER_TIMER_MINIMUM), nullptr);
}

void Frequenz::onTimer()
{
    if (!m_timerRunning)
        return;
    const auto due = m_schedule.untilNext(now());
    if (due > std::chrono::milliseconds(1)) { // early: wait for the rest
        armTimer(due);
        return;
    }
    m_behaviour.tick();
    if (m_timerRunning)
        armTimer(m_schedule.afterTick(now()));
}

void Frequenz::onCommand(int id, int code)
{
    if (code != BN_CLICKED)
        return;
    if (id == kCommand1Id)
        m_behaviour.clearClicked();
    else if (isPort(id))
        m_behaviour.portClicked(id - kOption1Id + 1);
}

// Tab and Shift+Tab through the stops, the arrows within the radio group (each selecting the
// button it lands on, and so running its action). The dialog manager would follow Z order,
// which the overlapping radio buttons need for their drawing.
bool Frequenz::handleKey(const MSG &message)
{
    if (message.hwnd != m_hwnd && GetParent(message.hwnd) != m_hwnd)
        return false;
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0)
        return false;
    const int focused = GetDlgCtrlID(GetFocus());
    if (message.wParam == VK_TAB) {
        const int count = int(std::size(kTabStops));
        int at = 0;
        for (int i = 0; i < count; ++i)
            if (kTabStops[i] == focused || (kTabStops[i] == kOption1Id && isPort(focused)))
                at = i;
        const bool back = GetKeyState(VK_SHIFT) < 0;
        const int next = kTabStops[(at + (back ? count - 1 : 1)) % count];
        int target = next;
        if (next == kOption1Id)
            for (int port = 0; port < texts::kLastPort; ++port)
                if (IsDlgButtonChecked(m_hwnd, kOption1Id + port) == BST_CHECKED)
                    target = kOption1Id + port;
        SetFocus(control(target));
        if (target == kText1Id || target == kText2Id)
            SendMessageW(control(target), EM_SETSEL, 0, -1);
        return true;
    }
    if (!isPort(focused))
        return false;
    int step = 0;
    if (message.wParam == VK_RIGHT || message.wParam == VK_DOWN)
        step = 1;
    else if (message.wParam == VK_LEFT || message.wParam == VK_UP)
        step = texts::kLastPort - 1;
    if (step == 0)
        return false;
    const int target = kOption1Id + (focused - kOption1Id + step) % texts::kLastPort;
    SetFocus(control(target));
    SendMessageW(control(target), BM_CLICK, 0, 0);
    return true;
}

void Frequenz::paintBar(HDC dc) const
{
    const int line = std::max(1, MulDiv(1, m_dpi, kStandardDpi));
    // The frame, the bar over it, the ticks over both.
    const PixelRect f = twipsRect(kBarLeft, kBarTop, kFrameWidth, kBarHeight, m_dpi);
    HBRUSH frameBrush = CreateSolidBrush(RGB(192, 0, 0));
    const int border = std::max(1, MulDiv(2, m_dpi, kStandardDpi));
    const RECT edges[] = {{f.x, f.y, f.x + f.width, f.y + border},
                          {f.x, f.y + f.height - border, f.x + f.width, f.y + f.height},
                          {f.x, f.y, f.x + border, f.y + f.height},
                          {f.x + f.width - border, f.y, f.x + f.width, f.y + f.height}};
    for (const RECT &edge : edges)
        FillRect(dc, &edge, frameBrush);
    DeleteObject(frameBrush);

    HBRUSH text = GetSysColorBrush(COLOR_WINDOWTEXT);
    if (m_barWidth > 0) {
        const PixelRect b = twipsRect(kBarLeft, kBarTop, m_barWidth, kBarHeight, m_dpi);
        const RECT bar{b.x, b.y, b.x + b.width, b.y + b.height};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &bar, red);
        DeleteObject(red);
        FrameRect(dc, &bar, text);
    }
    for (int i = 0; i < 4; ++i) {
        const PixelRect l = twipsRect(1360 + 1000 * i, 1680, kTwipsPerPixel, 360, m_dpi);
        const RECT tick{l.x, l.y, l.x + line, l.y + l.height};
        FillRect(dc, &tick, text);
    }
}

void Frequenz::invalidateBar() const
{
    const PixelRect f = twipsRect(kBarLeft, kBarTop, kFrameWidth, 2040 - kBarTop, m_dpi);
    const RECT band{f.x, f.y, f.x + f.width, f.y + f.height};
    InvalidateRect(m_hwnd, &band, TRUE);
}

void Frequenz::showFrequencyText(const std::string &text)
{
    SetWindowTextW(control(kText1Id), wide(text).c_str());
}

void Frequenz::showSpeedText(const std::string &text)
{
    SetWindowTextW(control(kText2Id), wide(text).c_str());
}

void Frequenz::showBarWidth(int twips)
{
    if (twips == m_barWidth)
        return;
    m_barWidth = twips;
    invalidateBar();
}

bool Frequenz::speedShown() const
{
    return IsDlgButtonChecked(m_hwnd, kCheck1Id) == BST_CHECKED;
}

void Frequenz::selectPort(int port)
{
    CheckRadioButton(m_hwnd, kOption1Id, kOption1Id + texts::kLastPort - 1, kOption1Id + port - 1);
}

void Frequenz::showMessage(const std::string &text)
{
    MessageBoxW(m_hwnd, wide(text).c_str(), L"Frequenz", MB_OK);
}

void Frequenz::unload()
{
    // Stopped first, so that no tick reads a closed port.
    m_timerRunning = false;
    KillTimer(m_hwnd, kTimerId);
    m_behaviour.unload();
}

LRESULT CALLBACK Frequenz::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *self = static_cast<Frequenz *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        self->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<Frequenz *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT Frequenz::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND hwnd = m_hwnd;
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(m_hwnd, &paint);
        paintBar(dc);
        EndPaint(m_hwnd, &paint);
        return 0;
    }
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == kTimerId)
            onTimer();
        return 0;
    case WM_DPICHANGED: {
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        layout(HIWORD(wParam));
        return 0;
    }
    case WM_ACTIVATE:
        // As a dialog does: the focus back on the control that had it when the window was left,
        // not on the window itself.
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (HWND focus = GetFocus(); focus && GetParent(focus) == m_hwnd)
                m_lastFocus = focus;
        } else {
            SetFocus(m_lastFocus ? m_lastFocus : control(kOption1Id));
        }
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // Log-off or shutdown: Windows ends the process once this returns.
        if (wParam)
            unload();
        return 0;
    case WM_CLOSE:
        unload();
        DestroyWindow(m_hwnd);
        return 0;
    case WM_DESTROY:
        unload();
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        m_hwnd = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
