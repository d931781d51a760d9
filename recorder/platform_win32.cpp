// The recorder on Windows 7 SP1 to 11: handles, the console's Ctrl+C, an event to wait on, the
// user's locale, and UTF-16 on the console so that umlauts show in any code page.
#include "platform.h"

#include "backgroundsync.h"

#include "utf16.h"

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>

namespace recorder {

namespace {

std::atomic<bool> g_stop{false};
HANDLE g_stopEvent = nullptr; // set by the console's control handler
HANDLE g_doneEvent = nullptr; // set once the recording has ended

BOOL WINAPI onConsoleControl(DWORD event)
{
    g_stop = true;
    SetEvent(g_stopEvent);
    // Closing the console, logging off and shutting down end the process once the handler
    // returns: give the recording the time to close the port and write its end.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_doneEvent, 4000);
    return TRUE;
}

std::string systemText(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring words = n && text ? std::wstring(text, n) : L"Fehler " + std::to_wstring(error);
    LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '
                              || words.back() == L'.'))
        words.pop_back();
    return utf16::utf8(words);
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Writes all of `text`: as UTF-16 to a console, whatever its code page; as UTF-8 bytes to a
// file or a pipe. The last error is kept on failure.
bool writeAll(HANDLE handle, std::string_view text)
{
    if (isConsole(handle)) {
        const std::wstring wide = utf16::wide(std::string(text));
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            const DWORD chunk = DWORD(std::min<std::size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(text.size(), 1 << 20));
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

class HandleOutput final : public Output
{
public:
    HandleOutput(HANDLE handle, bool owned)
        : m_handle(handle), m_owned(owned),
          m_syncer(std::make_unique<BackgroundSync>([handle] { return syncOnce(handle); }))
    {
    }
    ~HandleOutput() override
    {
        m_syncer.reset(); // its thread ends before the handle is closed
        if (m_owned)
            CloseHandle(m_handle);
    }

    Result write(std::string_view text) override
    {
        if (writeAll(m_handle, text))
            return Result::Written;
        m_error = GetLastError();
        return m_error == ERROR_NO_DATA || m_error == ERROR_BROKEN_PIPE ? Result::ReaderGone : Result::Failed;
    }

    bool sync(bool wait) override
    {
        const int error = wait ? m_syncer->finish() : m_syncer->request();
        if (error == 0)
            return true;
        m_error = DWORD(error);
        return false;
    }

    bool readerGone() override { return false; } // a pipe's reader gone shows at the next write

    std::string reason() const override { return systemText(m_error); }

private:
    static int syncOnce(HANDLE handle)
    {
        // Only a file on a disk has anything to make durable.
        if (GetFileType(handle) != FILE_TYPE_DISK || FlushFileBuffers(handle))
            return 0;
        return int(GetLastError());
    }

    HANDLE m_handle;
    bool m_owned;
    DWORD m_error = 0;
    std::unique_ptr<BackgroundSync> m_syncer;
};

class Win32Environment final : public Environment
{
public:
    Win32Environment()
    {
        g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    }
    ~Win32Environment() override { SetEvent(g_doneEvent); }

    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() override { return std::chrono::system_clock::now(); }

    std::chrono::seconds utcOffset(WallTime at) override
    {
        // The time zone's rules for that very moment, daylight saving time included.
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
        const unsigned long long ticks = (unsigned long long)(seconds + 11644473600LL) * 10000000ULL;
        FILETIME utcFile{DWORD(ticks), DWORD(ticks >> 32)};
        SYSTEMTIME utc{}, local{};
        FILETIME localFile{};
        if (!FileTimeToSystemTime(&utcFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)
            || !SystemTimeToFileTime(&local, &localFile))
            return std::chrono::seconds(0);
        const long long localTicks = (long long)((unsigned long long)localFile.dwHighDateTime << 32 | localFile.dwLowDateTime);
        return std::chrono::seconds((localTicks - (long long)ticks) / 10000000LL);
    }

    void sleepUntil(SteadyTime deadline) override
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
        if (left > 0 && !g_stop)
            WaitForSingleObject(g_stopEvent, DWORD(left));
    }

    bool stopRequested() override { return g_stop; }

    std::string decimalPoint() override
    {
        std::array<wchar_t, 8> mark{};
        if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, mark.data(), int(mark.size())) == 0)
            return ".";
        return utf16::utf8(mark.data());
    }

    std::string_view lineEnd() override { return "\r\n"; }

    std::unique_ptr<Output> standardOutput() override
    {
        return std::make_unique<HandleOutput>(GetStdHandle(STD_OUTPUT_HANDLE), false);
    }

    bool exists(const std::string &path) override
    {
        return GetFileAttributesW(utf16::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    OpenedFile openFile(const std::string &path, bool append) override
    {
        OpenedFile opened;
        // Appending: every write goes to the end, and the beginning can be read.
        HANDLE file = CreateFileW(utf16::wide(path).c_str(), append ? GENERIC_READ | FILE_APPEND_DATA : GENERIC_WRITE,
                                  FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            opened.kind = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? OpenedFile::Kind::Exists
                                                                                      : OpenedFile::Kind::Failed;
            opened.reason = systemText(error);
            return opened;
        }
        LARGE_INTEGER size{};
        if (append && GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0) {
            opened.size = size.QuadPart;
            std::array<char, 200> head{};
            DWORD n = 0;
            if (ReadFile(file, head.data(), DWORD(head.size()), &n, nullptr) && n > 0) {
                const std::string_view text(head.data(), n);
                opened.firstLine = std::string(text.substr(0, text.find('\n')));
                if (!opened.firstLine.empty() && opened.firstLine.back() == '\r')
                    opened.firstLine.pop_back();
            }
            LARGE_INTEGER last{};
            last.QuadPart = size.QuadPart - 1;
            char lastByte = '\n';
            if (SetFilePointerEx(file, last, nullptr, FILE_BEGIN) && ReadFile(file, &lastByte, 1, &n, nullptr) && n == 1)
                opened.endsWithLineEnd = lastByte == '\n';
        }
        opened.kind = OpenedFile::Kind::Opened;
        opened.output = std::make_unique<HandleOutput>(file, true);
        return opened;
    }

    void writeError(std::string_view text) override { writeAll(GetStdHandle(STD_ERROR_HANDLE), text); }
    bool errorIsTerminal() override { return isConsole(GetStdHandle(STD_ERROR_HANDLE)); }
    bool outputIsTerminal() override { return isConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

    std::string portHint(const std::string &port) override
    {
        // Lines within a console's 80 columns.
        return "Welches Gerät " + port + " hier ist und ob es sich öffnen lässt, sagt torma-ports\n"
               "(im Startmenü \"Schnittstellen prüfen\"); den Grund nennt frequenz-record " + port + "\n"
               "nach set TORMA_TRACE=1.\n";
    }

    bool canPlot() override { return recorder::canPlot(); }
    std::string plot(const std::string &path, const PlotInput &input) override { return plotPng(path, input); }
};

} // namespace

std::unique_ptr<Environment> systemEnvironment() { return std::make_unique<Win32Environment>(); }

std::vector<std::string> commandLine(int, char **)
{
    // The wide command line, so that a file name in any script arrives whole.
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(utf16::utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

} // namespace recorder
