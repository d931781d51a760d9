/* Reads a control's font inside the window's own process, where Wine alone lets a font handle
 * be looked at: the observer hooks the window's thread with FrequenzFontHook and sends the
 * control the message "FrequenzFontQuery" with its own window in wParam; the hook answers with
 * WM_COPYDATA, a UTF-16 line "face|height|weight|italic|realised face|text width|client width". */
#include <stdio.h>
#include <wchar.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

__declspec(dllexport) LRESULT CALLBACK FrequenzFontHook(int code, WPARAM wParam, LPARAM lParam)
{
    static UINT query;
    const CWPSTRUCT *call = (const CWPSTRUCT *)lParam;
    if (!query)
        query = RegisterWindowMessageW(L"FrequenzFontQuery");
    if (code == HC_ACTION && call->message == query) {
        HFONT font = (HFONT)SendMessageW(call->hwnd, WM_GETFONT, 0, 0);
        LOGFONTW logical = {0};
        wchar_t realised[LF_FACESIZE] = {0};
        wchar_t text[256] = {0};
        wchar_t answer[512];
        SIZE size = {0};
        RECT client = {0};
        HDC dc = GetDC(call->hwnd);
        HGDIOBJ previous = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
        int length;
        COPYDATASTRUCT data;
        if (font)
            GetObjectW(font, sizeof logical, &logical);
        GetTextFaceW(dc, LF_FACESIZE, realised);
        length = GetWindowTextW(call->hwnd, text, 256);
        GetTextExtentPoint32W(dc, text, length, &size);
        SelectObject(dc, previous);
        ReleaseDC(call->hwnd, dc);
        GetClientRect(call->hwnd, &client);
        swprintf(answer, 512, L"%ls|%ld|%ld|%d|%ls|%ld|%ld", logical.lfFaceName, logical.lfHeight, logical.lfWeight,
                 logical.lfItalic, realised, size.cx, client.right - client.left);
        data.dwData = 1;
        data.cbData = (DWORD)((wcslen(answer) + 1) * sizeof(wchar_t));
        data.lpData = answer;
        SendMessageW((HWND)call->wParam, WM_COPYDATA, (WPARAM)call->hwnd, (LPARAM)&data);
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}
