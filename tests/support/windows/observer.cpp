// Looks at the window "Frequenz" from outside, as a user's automation would, for the tests under
// Wine: one command a line on stdin, one answer a line on stdout.
//   find MS             "window PID DPI WIDTH HEIGHT VISIBLE" (client area) once it is shown,
//                       or as it is after MS; "none" when there is none
//   control ID          "control CLASS STYLE X Y WIDTH HEIGHT|TEXT" (pixels of the client area)
//   click ID / checked ID / focus / key VK
//   message MS          the next message box of the program: "message ICON MODAL VISIBLE
//                       BUTTONS|CAPTION|TEXT" (a line break as \n), or "none" after MS
//   boxstate            that box as the user finds it: "boxstate HIDDENOWNER FOREGROUND ACTIVE
//                       TASKBAR", each 0 or 1 (an owner that is not shown; the foreground window;
//                       its thread's active window; unowned and no tool window, so on the taskbar)
//   anybox MS           as message, for the next message box of any program (an installer)
//   answer              presses its OK button
//   cover               a window of the observer's own, shown in front and active, over the place
//                       where the program's windows come up: "covered" once it is the foreground
//   errortext CODE      Windows' own text for the error CODE, in the prefix's language
//   version BLOCK PATH  the file's version resource in the block BLOCK (040704B0 German,
//                       040904B0 English, 040704E4 and 040904E4 in NSIS's installers):
//                       "version PRODUCT|DESCRIPTION|COMPANY|VERSION"
//   bar                 the width in pixels of the bar on the screen, along its middle row
//   font ID             the control's font, read in the program's process (fonthook.dll)
//   close / endsession  WM_CLOSE posted; WM_QUERYENDSESSION and WM_ENDSESSION sent
// A test tool, never shipped: it asks Windows 10's DPI functions, which the program itself
// only looks up.
#undef WINVER
#undef _WIN32_WINNT
#define WINVER 0x0A00
#define _WIN32_WINNT 0x0A00

#include "layout.h"
#include "twips.h"
#include "utf16.h"
#include "windowclass.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winver.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

HWND g_window;
DWORD g_pid;
HWND g_message;
HWND g_reply;
std::wstring g_fontAnswer;

using utf16::utf8;

std::wstring textOf(HWND hwnd)
{
    wchar_t text[512] = {};
    // WM_GETTEXT is marshalled across processes, GetWindowText is not for other processes' controls.
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

std::wstring classOf(HWND hwnd)
{
    wchar_t name[128] = {};
    GetClassNameW(hwnd, name, 128);
    return name;
}

void answer(const std::string &line)
{
    std::cout << line << std::endl;
}

// The window, once it is shown, or as it is (hidden, during the start-up) when `ms` have passed.
bool findWindow(int ms)
{
    const DWORD end = GetTickCount() + DWORD(ms);
    do {
        g_window = FindWindowW(FREQUENZ_WINDOW_CLASS, nullptr);
        if (g_window)
            GetWindowThreadProcessId(g_window, &g_pid);
        if (g_window && IsWindowVisible(g_window))
            return true;
        // Every 10 ms until the window is there, then every millisecond until it shows: the
        // start-up's benchmark takes its figure from here, and a prefix that is still starting
        // is not kept busy answering.
        Sleep(g_window ? 1 : 10);
    } while (GetTickCount() < end);
    return g_window != nullptr;
}

HWND control(int id)
{
    return g_window ? GetDlgItem(g_window, id) : nullptr;
}

// A message box shown: the program's, or with `anyProgram` any program's (an installer's).
BOOL CALLBACK findMessage(HWND hwnd, LPARAM anyProgram)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if ((anyProgram || pid == g_pid) && classOf(hwnd) == L"#32770" && IsWindowVisible(hwnd)) {
        g_message = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND waitForMessage(int ms, bool anyProgram = false)
{
    const DWORD end = GetTickCount() + DWORD(ms);
    do {
        if (!anyProgram && !g_window)
            findWindow(0);
        g_message = nullptr;
        if (anyProgram || g_pid)
            EnumWindows(findMessage, anyProgram);
        if (g_message)
            return g_message;
        Sleep(20);
    } while (GetTickCount() < end);
    return nullptr;
}

std::string describeMessage(HWND box)
{
    bool icon = false;
    std::wstring text;
    std::vector<std::wstring> buttons;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const std::wstring kind = classOf(child);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        // Wine keeps the icon's static visible, and empty, in a box without an icon.
        if (kind == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
            DWORD_PTR handle = 0;
            SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &handle);
            icon = icon || (IsWindowVisible(child) && handle != 0);
        }
        else if (kind == L"Static" && GetDlgCtrlID(child) == 0xFFFF)
            text = textOf(child);
        else if (kind == L"Button" && IsWindowVisible(child))
            buttons.push_back(textOf(child));
    }
    // Modal: the window takes no input while the box is open, whether the box is owned by it or
    // task-modal without an owner.
    const HWND owner = GetWindow(box, GW_OWNER);
    const bool modal = g_window && (owner == g_window || !owner) && !IsWindowEnabled(g_window);
    std::string names;
    for (const std::wstring &b : buttons)
        names += (names.empty() ? "" : ",") + utf8(b);
    std::ostringstream out;
    // One line: a line break of the text as \n.
    std::string body = utf8(text);
    for (std::size_t at = 0; (at = body.find_first_of("\r\n", at)) != std::string::npos;)
        body.replace(at, body.compare(at, 2, "\r\n") == 0 ? 2 : 1, "\\n");
    out << "message " << icon << ' ' << modal << ' ' << (g_window && IsWindowVisible(g_window)) << ' ' << names << '|'
        << utf8(textOf(box)) << '|' << body;
    return out.str();
}

// The DPI of the window's monitor. Wine answers GetDpiForWindow for another process's window
// with 96, whatever the window has; with one monitor the system's DPI is the window's.
int dpiOf(HWND)
{
    const UINT dpi = GetDpiForSystem();
    return dpi ? int(dpi) : kStandardDpi;
}

// The bar along its middle row on the screen: the pixels from its left edge on that are the
// bar's red or its border's window-text colour.
int barWidth()
{
    const int dpi = dpiOf(g_window);
    const PixelRect bar = layout::barGeometry(0, dpi).frame.rect;
    POINT origin{0, 0};
    ClientToScreen(g_window, &origin);
    const int width = bar.width + 4;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, 1, screen, origin.x + bar.x, origin.y + bar.y + bar.height / 2, SRCCOPY);
    GdiFlush();
    const auto *pixel = static_cast<const DWORD *>(bits);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const DWORD textPixel = (GetRValue(text) << 16) | (GetGValue(text) << 8) | GetBValue(text);
    int count = 0;
    while (count < width && ((pixel[count] & 0xFFFFFF) == 0xFF0000 || (pixel[count] & 0xFFFFFF) == textPixel))
        ++count;
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return count;
}

std::string boxState(HWND box)
{
    const HWND owner = GetWindow(box, GW_OWNER);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info);
    const LONG exStyle = GetWindowLongW(box, GWL_EXSTYLE);
    const bool taskbar = (!owner || (exStyle & WS_EX_APPWINDOW)) && !(exStyle & WS_EX_TOOLWINDOW);
    std::ostringstream out;
    out << "boxstate " << (owner && !IsWindowVisible(owner)) << ' ' << (GetForegroundWindow() == box) << ' '
        << (info.hwndActive == box) << ' ' << taskbar;
    return out.str();
}

HWND g_cover;

LRESULT CALLBACK coverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Another program's window on top: the size of the screen's top-left part where a window without
// a place of its own comes up, on a thread of its own that keeps its messages flowing.
DWORD WINAPI coverThread(LPVOID ready)
{
    WNDCLASSW coverClass{};
    coverClass.lpfnWndProc = coverProc;
    coverClass.hInstance = GetModuleHandleW(nullptr);
    coverClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    coverClass.lpszClassName = L"FrequenzObserverCover";
    RegisterClassW(&coverClass);
    g_cover = CreateWindowW(L"FrequenzObserverCover", L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                            1000, 800, nullptr, nullptr, coverClass.hInstance, nullptr);
    SetForegroundWindow(g_cover);
    SetEvent(static_cast<HANDLE>(ready));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

bool cover()
{
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, coverThread, ready, 0, nullptr));
    WaitForSingleObject(ready, 10000);
    CloseHandle(ready);
    const DWORD end = GetTickCount() + 10000;
    while (g_cover && GetForegroundWindow() != g_cover && GetTickCount() < end)
        Sleep(10);
    return g_cover && GetForegroundWindow() == g_cover;
}

std::string errorText(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = n ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return utf8(message);
}

// The version resource of the language of BLOCK (an installer has one for each language), or of
// any language where the file has only one.
std::string versionOf(const std::wstring &block, const std::wstring &path)
{
    HMODULE file = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!file)
        return "version none";
    const WORD language = WORD(std::wcstoul(block.substr(0, 4).c_str(), nullptr, 16));
    HRSRC found = FindResourceExW(file, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), language);
    if (!found)
        found = FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    std::vector<char> data;
    if (found) {
        const DWORD size = SizeofResource(file, found);
        const char *bytes = static_cast<const char *>(LockResource(LoadResource(file, found)));
        // VerQueryValue may write behind the resource's end: room for it.
        data.assign(bytes, bytes + size);
        data.resize(size * 2);
    }
    FreeLibrary(file);
    auto value = [&](const wchar_t *name) {
        wchar_t *text = nullptr;
        UINT length = 0;
        const std::wstring key = L"\\StringFileInfo\\" + block + L"\\" + name;
        if (data.empty() || !VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void **>(&text), &length) || !text)
            return std::string();
        return utf8(std::wstring(text, length && text[length - 1] == L'\0' ? length - 1 : length));
    };
    return "version " + value(L"ProductName") + '|' + value(L"FileDescription") + '|' + value(L"CompanyName") + '|'
           + value(L"ProductVersion");
}

LRESULT CALLBACK replyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        g_fontAnswer.assign(static_cast<const wchar_t *>(data->lpData), data->cbData / sizeof(wchar_t));
        if (!g_fontAnswer.empty() && g_fontAnswer.back() == L'\0')
            g_fontAnswer.pop_back();
        return TRUE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::string font(int id)
{
    static HHOOK hook;
    if (!hook) {
        HMODULE module = LoadLibraryW(L"fonthook.dll");
        auto proc = module ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void *>(GetProcAddress(module, "FrequenzFontHook")))
                           : nullptr;
        if (!proc)
            return "font none: fonthook.dll " + std::to_string(GetLastError());
        hook = SetWindowsHookExW(WH_CALLWNDPROC, proc, module, GetWindowThreadProcessId(g_window, nullptr));
        if (!hook)
            return "font none: hook " + std::to_string(GetLastError());
    }
    if (!g_reply) {
        WNDCLASSW replyClass{};
        replyClass.lpfnWndProc = replyProc;
        replyClass.hInstance = GetModuleHandleW(nullptr);
        replyClass.lpszClassName = L"FrequenzObserver";
        RegisterClassW(&replyClass);
        g_reply = CreateWindowW(L"FrequenzObserver", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, replyClass.hInstance, nullptr);
    }
    g_fontAnswer.clear();
    static const UINT query = RegisterWindowMessageW(L"FrequenzFontQuery");
    SendMessageTimeoutW(control(id), query, reinterpret_cast<WPARAM>(g_reply), 0, SMTO_ABORTIFHUNG, 10000, nullptr);
    return g_fontAnswer.empty() ? "font none" : "font " + utf8(g_fontAnswer);
}

} // namespace

int main()
{
    // Pixels as the window has them, at its DPI, not scaled for a program that knows none.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream in(line);
        std::string command;
        int number = 0;
        in >> command >> number;
        if (command == "find") {
            if (!findWindow(number)) {
                answer("none");
                continue;
            }
            RECT client{};
            GetClientRect(g_window, &client);
            std::ostringstream out;
            out << "window " << g_pid << ' ' << dpiOf(g_window) << ' ' << client.right << ' ' << client.bottom << ' '
                << bool(IsWindowVisible(g_window));
            answer(out.str());
        } else if (command == "control") {
            HWND c = control(number);
            if (!c) {
                answer("none");
                continue;
            }
            RECT r{};
            GetWindowRect(c, &r);
            MapWindowPoints(HWND_DESKTOP, g_window, reinterpret_cast<POINT *>(&r), 2);
            std::ostringstream out;
            out << "control " << utf8(classOf(c)) << ' ' << std::hex << GetWindowLongW(c, GWL_STYLE) << std::dec << ' '
                << r.left << ' ' << r.top << ' ' << r.right - r.left << ' ' << r.bottom - r.top << '|'
                << utf8(textOf(c));
            answer(out.str());
        } else if (command == "click") {
            PostMessageW(control(number), BM_CLICK, 0, 0);
            answer("clicked");
        } else if (command == "checked") {
            DWORD_PTR state = 0;
            SendMessageTimeoutW(control(number), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
            answer("checked " + std::to_string(state));
        } else if (command == "focus") {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            GetGUIThreadInfo(GetWindowThreadProcessId(g_window, nullptr), &info);
            answer("focus " + std::to_string(info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0));
        } else if (command == "key") {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            GetGUIThreadInfo(GetWindowThreadProcessId(g_window, nullptr), &info);
            PostMessageW(info.hwndFocus, WM_KEYDOWN, WPARAM(number), 1);
            PostMessageW(info.hwndFocus, WM_KEYUP, WPARAM(number), LPARAM(0xC0000001));
            answer("key sent");
        } else if (command == "message") {
            HWND box = waitForMessage(number);
            answer(box ? describeMessage(box) : "none");
        } else if (command == "anybox") {
            HWND box = waitForMessage(number, true);
            answer(box ? describeMessage(box) : "none");
        } else if (command == "boxstate") {
            answer(g_message && IsWindow(g_message) ? boxState(g_message) : "none");
        } else if (command == "cover") {
            answer(cover() ? "covered" : "not covered");
        } else if (command == "version") {
            std::string block, path;
            std::istringstream words(line.substr(command.size()));
            words >> block >> std::ws;
            std::getline(words, path);
            answer(versionOf(utf16::wide(block), utf16::wide(path)));
        } else if (command == "errortext") {
            answer("errortext " + errorText(DWORD(number)));
        } else if (command == "answer") {
            HWND ok = g_message ? GetDlgItem(g_message, IDOK) : nullptr;
            if (!ok) {
                answer("none");
                continue;
            }
            PostMessageW(ok, BM_CLICK, 0, 0);
            const DWORD end = GetTickCount() + 10000;
            while (IsWindow(g_message) && IsWindowVisible(g_message) && GetTickCount() < end)
                Sleep(10);
            answer(IsWindow(g_message) && IsWindowVisible(g_message) ? "still open" : "answered");
        } else if (command == "bar") {
            answer("bar " + std::to_string(barWidth()));
        } else if (command == "font") {
            answer(font(number));
        } else if (command == "close") {
            PostMessageW(g_window, WM_CLOSE, 0, 0);
            answer("closing");
        } else if (command == "endsession") {
            DWORD_PTR query = 0;
            SendMessageTimeoutW(g_window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &query);
            SendMessageTimeoutW(g_window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, nullptr);
            answer("endsession " + std::to_string(query));
        } else {
            answer("unknown");
        }
    }
    return 0;
}
