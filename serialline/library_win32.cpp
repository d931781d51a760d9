// Loading with LoadLibraryExW, from the program's folder and System32 only.
#include "library.h"
#include "utf16.h"

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace library {
namespace {

using utf16::utf8;
using utf16::wide;

// Windows' own text for an error, in the user's language, with the module's name for "%1":
// "Das angegebene Modul wurde nicht gefunden." on a German Windows. The number means nothing to a
// user and is left out; only where Windows has no text for it does it stand alone.
std::string reasonFor(DWORD error, const std::wstring &module)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = n ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    for (auto at = message.find(L"%1"); at != std::wstring::npos; at = message.find(L"%1", at + module.size()))
        message.replace(at, 2, module);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message.empty() ? "Windows-Fehler " + std::to_string(error) : utf8(message);
}

// The folder of this program's .exe, with a trailing backslash; empty when unknown.
std::wstring programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// LoadLibraryExW without the message box that older Windows show for a broken DLL.
HMODULE loadQuietly(const std::wstring &name, DWORD flags, DWORD &error)
{
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    const HMODULE module = LoadLibraryExW(name.c_str(), nullptr, flags);
    error = module ? 0 : GetLastError();
    SetThreadErrorMode(previous, nullptr);
    return module;
}

// The name in the folders of Windows' safe search: the program's, System32 and the folders added
// with AddDllDirectory. The LOAD_LIBRARY_SEARCH flags came to Windows 7 with an update (KB2533623)
// that brought AddDllDirectory too; without it, System32 by its full path (the program's folder
// is tried before this).
HMODULE loadSafelySearched(const std::wstring &name, DWORD &error)
{
    if (GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory"))
        return loadQuietly(name, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, error);
    std::wstring system(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(system.data(), UINT(system.size()));
    if (n == 0 || n >= system.size()) {
        error = n == 0 ? GetLastError() : DWORD(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    system.resize(n);
    return loadQuietly(system + L"\\" + name, 0, error);
}

} // namespace

std::string tormaName()
{
    return "TORMA.dll";
}

void *load(const std::string &name, std::string &reason)
{
    const std::wstring file = wide(name);
    DWORD error = 0;
    // A name with a folder is taken as it is.
    if (file.find_first_of(L"\\/:") != std::wstring::npos) {
        if (HMODULE module = loadQuietly(file, 0, error))
            return module;
        reason = reasonFor(error, file);
        return nullptr;
    }
    // A bare name beside the program first, where the build and the installer put TORMA.dll,
    // then in the folders of Windows' safe search (the program's and System32); never from the
    // current folder or PATH, where a stray or planted copy may lie.
    std::string besideReason;
    if (const std::wstring folder = programFolder(); !folder.empty()) {
        if (HMODULE module = loadQuietly(folder + file, 0, error))
            return module;
        // A DLL that is there but does not load (another architecture, a dependency
        // missing) says more than the search after it.
        if (error != ERROR_MOD_NOT_FOUND)
            besideReason = utf8(folder + file) + ": " + reasonFor(error, file);
    }
    if (HMODULE module = loadSafelySearched(file, error))
        return module;
    reason = besideReason.empty() ? reasonFor(error, file) : besideReason;
    return nullptr;
}

void *symbol(void *handle, const char *name, std::string &reason)
{
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (!address) {
        reason = reasonFor(GetLastError(), wide(name));
        return nullptr;
    }
    return reinterpret_cast<void *>(address);
}

void unload(void *handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}

} // namespace library
