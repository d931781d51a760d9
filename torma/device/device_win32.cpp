// TORMA's device on Windows: the one file that knows handles, the DCB and overlapped I/O.

#include "backend.h"
#include "settings.h"
#include "trace.h"

#include <memory>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace torma {
namespace {

// A read ends this long after a byte when no other follows. Windows may round it up to its
// timer tick (about 16 ms by default), still below the shortest quiet gap between two readings
// (20 ms), so one read never holds bytes of two readings.
constexpr DWORD kByteGapMs = 1;
// An empty read that ends sooner than this was not waited for.
constexpr ULONGLONG kNoSoonerThanMs = 1000;

// "The system cannot find the file specified (error 2)", for the trace.
std::string describe(DWORD error)
{
    char *text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string out = n ? std::string(text, n) : std::string("unknown error");
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out + " (error " + std::to_string(error) + ")";
}

// What the user can do about a Windows error on a port, with a leading space; or "".
const char *hintFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return " (no such port on this machine)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return " (another program holds the port)";
    default: return "";
    }
}

void traceWindowsFailure(const char *what, const std::string &path, DWORD error)
{
    traceFailure(what, path, describe(error), hintFor(error));
}

DCB rawState(DCB d, const PortSettings &s)
{
    d.DCBlength = sizeof d;
    d.BaudRate = DWORD(s.baud);
    d.fBinary = TRUE;
    // Nothing may drop, replace or hold back a byte, and a port keeps what an earlier program
    // set, so every such switch is set here: no parity checking (bytes pass as received),
    // no software or hardware flow control, no error character, no dropping of NULs, and line
    // errors do not stop reading.
    d.fParity = FALSE;
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = TRUE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fAbortOnError = FALSE;
    // DTR and RTS are up while the port is open, as a POSIX open raises them; RTS() and DTR()
    // switch them.
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.ByteSize = BYTE(s.dataBits);
    d.Parity = s.parity == Parity::Even ? EVENPARITY : s.parity == Parity::Odd ? ODDPARITY : NOPARITY;
    // A UART asked for two stop bits at five data bits sends one and a half; Windows only
    // accepts that spelled out.
    d.StopBits = s.stopBits == 1 ? ONESTOPBIT : s.dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    // SetCommState refuses equal XON and XOFF characters even with flow control off.
    if (d.XonChar == d.XoffChar) {
        d.XonChar = 0x11;
        d.XoffChar = 0x13;
    }
    return d;
}

class Win32Device final : public Device
{
public:
    Win32Device() = default;
    Win32Device(const Win32Device &) = delete;
    Win32Device &operator=(const Win32Device &) = delete;
    ~Win32Device() override
    {
        close();
        if (m_wake)
            CloseHandle(m_wake);
        if (m_io)
            CloseHandle(m_io);
    }

    bool open(const std::string &path, const PortSettings &settings, bool again) override
    {
        close();
        if (!m_wake || !m_io) {
            traceWindowsFailure("events for", path, GetLastError());
            return false;
        }
        // Windows lets one handle at a time open a COM port; share mode 0 says so.
        const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (!again || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND))
                traceWindowsFailure("open", path, error);
            return false;
        }
        DCB saved{};
        saved.DCBlength = sizeof saved;
        COMMTIMEOUTS savedTimeouts{};
        if (!GetCommState(handle, &saved) || !GetCommTimeouts(handle, &savedTimeouts)) {
            traceWindowsFailure("serial settings of", path, GetLastError());
            CloseHandle(handle);
            return false;
        }
        DCB wanted = rawState(saved, settings);
        // A read waits for its first byte without a time limit and ends when the line has been
        // quiet for kByteGapMs after a byte (or the buffer is full).
        COMMTIMEOUTS timeouts{kByteGapMs, 0, 0, 0, 0};
        if (!SetCommState(handle, &wanted) || !SetCommTimeouts(handle, &timeouts)) {
            traceWindowsFailure("settings of", path, GetLastError());
            SetCommState(handle, &saved);
            SetCommTimeouts(handle, &savedTimeouts);
            CloseHandle(handle);
            return false;
        }
        PurgeComm(handle, PURGE_RXCLEAR);
        m_handle = handle;
        m_path = path;
        m_saved = saved;
        m_savedTimeouts = savedTimeouts;
        return true;
    }

    void close() override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        // Fails quietly on a device that is gone.
        SetCommState(m_handle, &m_saved);
        SetCommTimeouts(m_handle, &m_savedTimeouts);
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

    void flushInput() override
    {
        if (isOpen())
            PurgeComm(m_handle, PURGE_RXCLEAR);
    }

    void setLine(Line line, bool on) override
    {
        if (!isOpen())
            return;
        const DWORD function = line == Line::Rts ? (on ? SETRTS : CLRRTS) : (on ? SETDTR : CLRDTR);
        if (!EscapeCommFunction(m_handle, function)) {
            const DWORD error = GetLastError();
            if (error != ERROR_NOT_SUPPORTED) // a port without modem lines
                traceWindowsFailure(line == Line::Rts ? "RTS of" : "DTR of", m_path, error);
        }
    }

    // Any failure of the calls below reads as loss: a removed USB adapter makes them fail
    // (ERROR_DEVICE_REMOVED, ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE,
    // ERROR_OPERATION_ABORTED, depending on the driver), and a port that fails otherwise is
    // better closed and opened again than retried in a loop.
    Event wait(std::vector<unsigned char> &bytes) override
    {
        if (!isOpen())
            return Event::Lost;
        for (;;) {
            DWORD errors = 0;
            if (!ClearCommError(m_handle, &errors, nullptr))
                return lose("ClearCommError", GetLastError());
            if (errors)
                trace("%s: line errors 0x%lx (framing 0x8, overrun 0x2 or 0x1, parity 0x4, break 0x10)",
                      m_path.c_str(), static_cast<unsigned long>(errors));

            // The read waits for a first byte and ends kByteGapMs after the last one (see open()).
            unsigned char chunk[4096];
            OVERLAPPED read{};
            read.hEvent = m_io;
            const ULONGLONG started = GetTickCount64();
            if (!ReadFile(m_handle, chunk, sizeof chunk, nullptr, &read)) {
                if (GetLastError() != ERROR_IO_PENDING)
                    return lose("read of", GetLastError());
                const HANDLE events[] = {m_io, m_wake};
                const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
                if (woken == WAIT_OBJECT_0 + 1) {
                    // The read may have taken bytes just before the cancel; they are kept.
                    const DWORD n = cancel(read);
                    bytes.insert(bytes.end(), chunk, chunk + n);
                    return n > 0 ? Event::Data : Event::Woken;
                }
                if (woken != WAIT_OBJECT_0)
                    return lose("wait on", GetLastError());
            }
            DWORD n = 0;
            if (!GetOverlappedResult(m_handle, &read, &n, TRUE))
                return lose("read of", GetLastError());
            if (n > 0) {
                bytes.insert(bytes.end(), chunk, chunk + n);
                return Event::Data;
            }
            // Empty, without a total timeout: the driver ended the read on its own. One that
            // does so at once does not wait at all, and reading on would spin.
            if (GetTickCount64() - started < kNoSoonerThanMs) {
                trace("%s: the driver ends reads at once without data; the port is treated as lost",
                      m_path.c_str());
                return Event::Lost;
            }
        }
    }

    void wake() override
    {
        if (m_wake)
            SetEvent(m_wake);
    }

    void forget() override {} // Windows does not fork

private:
    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

    // Ends a pending read and waits until it has ended (its buffer and OVERLAPPED must outlive
    // it); the bytes it took. A read cancelled while it waited out the gap after a byte ends
    // with ERROR_OPERATION_ABORTED and those bytes all the same.
    DWORD cancel(OVERLAPPED &pending)
    {
        DWORD n = 0;
        CancelIoEx(m_handle, &pending);
        GetOverlappedResult(m_handle, &pending, &n, TRUE);
        return n;
    }

    Event lose(const char *what, DWORD error)
    {
        trace("%s lost: %s failed: %s", m_path.c_str(), what, describe(error).c_str());
        return Event::Lost;
    }

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    // Auto-reset: one wake() ends one wait, also when it comes before the wait.
    HANDLE m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Manual-reset, as overlapped I/O wants; one request at a time uses it.
    HANDLE m_io = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string m_path;
    DCB m_saved{};
    COMMTIMEOUTS m_savedTimeouts{};
};

} // namespace

std::unique_ptr<Device> makeDevice()
{
    return std::make_unique<Win32Device>();
}

} // namespace torma
