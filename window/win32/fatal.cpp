#include "fatal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

void reportFatalError(const std::string &reason)
{
    const std::string text = "Die Bibliothek TORMA kann nicht geladen werden.\n\n" + reason;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wideText(std::size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wideText.data(), n);
    MessageBoxW(nullptr, wideText.c_str(), L"Frequenz", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    std::exit(EXIT_FAILURE);
}
