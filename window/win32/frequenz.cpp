#include "frequenz.h"

#include "dpi.h"
#include "fonts.h"
#include "layout.h"
#include "serialline.h"
#include "texts.h"
#include "twips.h"
#include "utf16.h"
#include "windowclass.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace win32window {
namespace {

using layout::ControlId;
using layout::ControlKind;

constexpr UINT_PTR kTimerId = 1;
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

constexpr int kOption1Id = int(ControlId::Option1);
constexpr int kLastOptionId = int(layout::optionFor(layout::kLastPort));

constexpr int id(ControlId control)
{
    return int(control);
}

// Each kind of control as Windows' own.
struct WindowsKind
{
    const wchar_t *windowClass;
    DWORD style;
    DWORD exStyle;
};

WindowsKind windowsKind(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Label:
        return {L"STATIC", SS_LEFT | SS_NOPREFIX | WS_GROUP, 0};
    case ControlKind::TextBox:
        return {L"EDIT", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE};
    case ControlKind::CheckBox:
        return {L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 0};
    case ControlKind::Button:
        return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0};
    case ControlKind::OptionButton:
        return {L"BUTTON", BS_AUTORADIOBUTTON | WS_CLIPSIBLINGS, 0};
    }
    return {L"STATIC", 0, 0};
}

// The controls in the order they are created, which is their Z order, top first (each new child
// goes below the ones before it): the radio buttons from the last to the first, each over its
// left neighbour, whose rectangle reaches into its own, then the others. The radio group is one
// group: its first in Z order starts it and is a tab stop, the label after its last ends it.
std::vector<const layout::Control *> creationOrder()
{
    std::vector<const layout::Control *> order;
    for (const layout::Control &c : layout::controls())
        if (c.kind == ControlKind::OptionButton)
            order.insert(order.begin(), &c);
    for (const layout::Control &c : layout::controls())
        if (c.kind != ControlKind::OptionButton)
            order.push_back(&c);
    return order;
}

// The keyboard's stops, in the order of Tab; the radio group is one stop, its selected button.
std::vector<int> tabStops()
{
    std::vector<int> stops;
    for (ControlId control : layout::tabOrder()) {
        const int stop = layout::portOf(id(control)) ? kOption1Id : id(control);
        if (std::find(stops.begin(), stops.end(), stop) == stops.end())
            stops.push_back(stop);
    }
    return stops;
}

using utf16::wide;

std::chrono::nanoseconds now()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

int pixels(int twips, int dpi)
{
    return twipsToPixels(twips, dpi);
}

bool isPort(int id)
{
    return layout::portOf(id) != 0;
}

// The window's size, frame and caption, around its client area at `dpi`.
SIZE frameSize(int dpi)
{
    RECT frame{0, 0, pixels(layout::clientSize().width, dpi), pixels(layout::clientSize().height, dpi)};
    dpi::adjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, 0, UINT(dpi));
    return {frame.right - frame.left, frame.bottom - frame.top};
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

    // Created hidden at the size for the system's DPI, which is the window's unless its monitor
    // has another; the controls then at their places and fonts for the window's own DPI, once.
    const int systemDpi = int(dpi::getDpiForSystem());
    const SIZE size = frameSize(systemDpi);
    m_hwnd = CreateWindowExW(0, FREQUENZ_WINDOW_CLASS, wide(texts::kCaption).c_str(), kWindowStyle, CW_USEDEFAULT,
                             CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, m_instance, this);
    if (!m_hwnd)
        return false;
    const int windowDpi = int(dpi::getDpiForWindow(m_hwnd));
    m_dpi = windowDpi > 0 ? windowDpi : kStandardDpi;
    if (m_dpi != systemDpi)
        resizeFrame();
    m_displayFont = createDisplayFont(m_dpi);
    m_windowFont = createWindowFont(m_dpi);

    for (const layout::Control *c : creationOrder()) {
        const WindowsKind kind = windowsKind(c->kind);
        const DWORD groupStart = id(c->id) == kLastOptionId ? WS_GROUP | WS_TABSTOP : 0;
        const PixelRect r = layout::pixels(c->rect, m_dpi);
        HWND child = CreateWindowExW(kind.exStyle, kind.windowClass, wide(std::string(c->text)).c_str(),
                                     WS_CHILD | WS_VISIBLE | kind.style | groupStart, r.x, r.y, r.width, r.height, m_hwnd,
                                     reinterpret_cast<HMENU>(INT_PTR(id(c->id))), m_instance, nullptr);
        if (!child)
            return false;
        SendMessageW(child, WM_SETFONT, WPARAM(fontOf(*c)), FALSE);
    }
    CheckRadioButton(m_hwnd, kOption1Id, kLastOptionId, kOption1Id);

    SetFocus(control(kOption1Id));
    return true;
}

// The window's size for its client area at m_dpi.
void Frequenz::resizeFrame()
{
    const SIZE size = frameSize(m_dpi);
    SetWindowPos(m_hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT Frequenz::fontOf(const layout::Control &c) const
{
    return c.font == layout::ControlFont::Display ? m_displayFont : m_windowFont;
}

// The window moved to a monitor of another DPI: everything placed and its fonts made again.
void Frequenz::layout(int dpi)
{
    m_dpi = dpi > 0 ? dpi : kStandardDpi;
    resizeFrame();
    HFONT display = createDisplayFont(m_dpi);
    HFONT window = createWindowFont(m_dpi);
    std::swap(display, m_displayFont);
    std::swap(window, m_windowFont);
    for (const layout::Control &c : layout::controls()) {
        const PixelRect r = layout::pixels(c.rect, m_dpi);
        HWND child = control(id(c.id));
        SetWindowPos(child, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(child, WM_SETFONT, WPARAM(fontOf(c)), TRUE);
    }
    deleteFont(display);
    deleteFont(window);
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

void Frequenz::onCommand(int commandId, int code)
{
    if (code != BN_CLICKED)
        return;
    if (commandId == id(ControlId::Command1))
        m_behaviour.clearClicked();
    else if (const int port = layout::portOf(commandId))
        m_behaviour.portClicked(port);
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
        static const std::vector<int> stops = tabStops();
        const int count = int(stops.size());
        int at = 0;
        for (int i = 0; i < count; ++i)
            if (stops[std::size_t(i)] == focused || (stops[std::size_t(i)] == kOption1Id && isPort(focused)))
                at = i;
        const bool back = GetKeyState(VK_SHIFT) < 0;
        const int next = stops[std::size_t((at + (back ? count - 1 : 1)) % count)];
        int target = next;
        if (next == kOption1Id)
            for (int port = 0; port < layout::kLastPort; ++port)
                if (IsDlgButtonChecked(m_hwnd, kOption1Id + port) == BST_CHECKED)
                    target = kOption1Id + port;
        SetFocus(control(target));
        if (target == id(ControlId::Text1) || target == id(ControlId::Text2))
            SendMessageW(control(target), EM_SETSEL, 0, -1);
        return true;
    }
    if (!isPort(focused))
        return false;
    int step = 0;
    if (message.wParam == VK_RIGHT || message.wParam == VK_DOWN)
        step = 1;
    else if (message.wParam == VK_LEFT || message.wParam == VK_UP)
        step = layout::kLastPort - 1;
    if (step == 0)
        return false;
    const int target = kOption1Id + (focused - kOption1Id + step) % layout::kLastPort;
    SetFocus(control(target));
    SendMessageW(control(target), BM_CLICK, 0, 0);
    return true;
}

void Frequenz::paintBar(HDC dc) const
{
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const layout::Rgb windowText{GetRValue(text), GetGValue(text), GetBValue(text)};
    // The DC's own brush, its colour set for each stroke.
    const auto brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
    layout::paintBar(layout::barGeometry(m_barWidth, m_dpi), [&](const layout::Stroke &s) {
        const layout::Rgb c = layout::rgb(s.colour, windowText);
        const RECT r{s.rect.x, s.rect.y, s.rect.x + s.rect.width, s.rect.y + s.rect.height};
        SetDCBrushColor(dc, RGB(c.red, c.green, c.blue));
        FillRect(dc, &r, brush);
    });
}

void Frequenz::invalidateBar() const
{
    const PixelRect f = layout::barBand(m_dpi);
    const RECT band{f.x, f.y, f.x + f.width, f.y + f.height};
    InvalidateRect(m_hwnd, &band, TRUE);
}

void Frequenz::showFrequencyText(const std::string &text)
{
    SetWindowTextW(control(id(ControlId::Text1)), wide(text).c_str());
}

void Frequenz::showSpeedText(const std::string &text)
{
    SetWindowTextW(control(id(ControlId::Text2)), wide(text).c_str());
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
    return IsDlgButtonChecked(m_hwnd, id(ControlId::Check1)) == BST_CHECKED;
}

void Frequenz::selectPort(int port)
{
    CheckRadioButton(m_hwnd, kOption1Id, kLastOptionId, id(layout::optionFor(port)));
}

void Frequenz::showMessage(const std::string &text)
{
    MessageBoxW(m_hwnd, wide(text).c_str(), wide(texts::kCaption).c_str(), MB_OK);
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

} // namespace win32window
