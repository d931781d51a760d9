// TORMA on POSIX: the one file that knows file descriptors, termios and modem-line ioctls.

#include "torma.h"
#include "device.h"
#include "settings.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using torma::Parity;
using torma::PortSettings;
using torma::printable;
using torma::trace;
using torma::traceFailure;

// Bytes still waiting after this long are older than the caller's current group of calls,
// and calls further apart than this belong to different groups (a display tick's two calls
// are microseconds apart, ticks are a second apart).
constexpr auto kStaleAfter = 100ms;
// A lost device is looked for again at most this often.
constexpr auto kReopenInterval = 1s;
// The longest one READBYTE call spends collecting a burst, even on a line that never rests.
constexpr auto kCollectBound = 50ms;
// A burst ends when the line has been quiet this many character times, but never sooner than
// kShortestQuiet: USB serial adapters pass bytes on in packets (an FTDI chip waits up to 16 ms
// by default), and a busy machine may deliver the second byte of a reading late.
constexpr int kQuietCharacters = 3;
constexpr auto kShortestQuiet = 20ms;
// More than this is a flood, not a reading; the rest stays in the kernel.
constexpr std::size_t kMaxBuffered = 64 * 1024;

speed_t speedFor(int baud)
{
    switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

tcflag_t sizeFor(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

termios rawSettings(termios t, const PortSettings &s)
{
    cfmakeraw(&t);
    // cfmakeraw leaves input parity checking, software flow control on input and hardware
    // flow control as they were; none of them may touch a counter's bytes.
    t.c_iflag &= ~tcflag_t(IXOFF | IXANY | INPCK);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | sizeFor(s.dataBits);
    if (s.parity != Parity::None)
        t.c_cflag |= PARENB;
    if (s.parity == Parity::Odd)
        t.c_cflag |= PARODD;
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    // With O_NONBLOCK a read never waits; VMIN 1 makes a read of 0 bytes mean hang-up only.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speedFor(s.baud));
    cfsetospeed(&t, speedFor(s.baud));
    return t;
}

// Drivers may quietly refuse part of a request; compare what matters.
bool sameSettings(const termios &a, const termios &b)
{
    constexpr tcflag_t iflags = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF
                                | IXANY | INPCK;
    constexpr tcflag_t cflags = CSIZE | PARENB | PARODD | CSTOPB | CLOCAL | CREAD | CRTSCTS;
    constexpr tcflag_t lflags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    return (a.c_iflag & iflags) == (b.c_iflag & iflags) && (a.c_cflag & cflags) == (b.c_cflag & cflags)
           && (a.c_lflag & lflags) == (b.c_lflag & lflags) && (a.c_oflag & OPOST) == (b.c_oflag & OPOST)
           && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME]
           && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

timespec toTimespec(Clock::duration d)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

class Port
{
public:
    Port() = default;
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;
    ~Port() { closeDevice(); } // gives the device its settings back when the process ends

    int16_t open(const char *text)
    {
        close();
        const auto settings = torma::parseSettings(text ? text : "");
        if (!settings) {
            trace("OPENCOM(\"%s\"): not a settings text", printable(text).c_str());
            return 0;
        }
        m_path = torma::locate(settings->port).path;
        m_settings = *settings;
        if (!openDevice()) {
            m_settings.reset();
            return 0;
        }
        trace("OPENCOM(\"%s\"): %s open", printable(text).c_str(), m_path.c_str());
        return 1;
    }

    void close()
    {
        if (m_settings)
            trace("CLOSECOM: %s closed", m_path.c_str());
        closeDevice();
        m_settings.reset();
        m_rts.reset();
        m_dtr.reset();
        m_buffer.clear();
        m_next = 0;
    }

    int16_t readByte()
    {
        const auto now = Clock::now();
        if (lost() && now - m_lastLook >= kReopenInterval)
            reopen(now);
        if (m_fd >= 0)
            collect(now, now - m_lastCall > kStaleAfter);
        m_lastCall = Clock::now();

        if (m_next >= m_buffer.size())
            return -1;
        return m_buffer[m_next++];
    }

    // line is TIOCM_RTS or TIOCM_DTR.
    void setLine(int line, bool on)
    {
        (line == TIOCM_RTS ? m_rts : m_dtr) = on;
        applyLine(line, on);
    }

private:
    // A port is wanted, but its device went away.
    bool lost() const { return m_settings && m_fd < 0; }

    bool openDevice()
    {
        const int fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            traceFailure("open", m_path, errno);
            return false;
        }
        termios saved{};
        if (tcgetattr(fd, &saved) != 0) {
            traceFailure("tcgetattr", m_path, errno);
            ::close(fd);
            return false;
        }
        // The lock comes before anything that could take or discard another holder's bytes.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            traceFailure("lock of", m_path, errno);
            ::close(fd);
            return false;
        }
        ioctl(fd, TIOCEXCL); // keeps out programs that do not lock; not every device allows it

        const termios wanted = rawSettings(saved, *m_settings);
        termios got{};
        errno = 0; // a refusal without a system error is a mismatch read back
        if (tcsetattr(fd, TCSANOW, &wanted) != 0 || tcgetattr(fd, &got) != 0 || !sameSettings(wanted, got)) {
            const int error = errno;
            trace("settings of %s refused%s%s", m_path.c_str(), error ? ": " : "", error ? std::strerror(error) : "");
            tcsetattr(fd, TCSANOW, &saved);
            ioctl(fd, TIOCNXCL);
            ::close(fd);
            return false;
        }
        tcflush(fd, TCIFLUSH);
        m_fd = fd;
        m_saved = saved;
        return true;
    }

    void closeDevice()
    {
        if (m_fd < 0)
            return;
        tcsetattr(m_fd, TCSANOW, &m_saved);
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }

    void lose(const char *why, int error)
    {
        trace("%s lost: %s%s%s", m_path.c_str(), why, error ? ": " : "", error ? std::strerror(error) : "");
        closeDevice();
        m_lastLook = Clock::now();
    }

    void reopen(Clock::time_point now)
    {
        m_lastLook = now;
        if (!openDevice())
            return;
        trace("%s is back", m_path.c_str());
        if (m_rts)
            applyLine(TIOCM_RTS, *m_rts);
        if (m_dtr)
            applyLine(TIOCM_DTR, *m_dtr);
    }

    void applyLine(int line, bool on)
    {
        if (m_fd < 0)
            return;
        int bits = line;
        // A pseudo-terminal or a plain UART without modem lines answers ENOTTY or EINVAL.
        if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0 && errno != ENOTTY && errno != EINVAL)
            traceFailure(line == TIOCM_RTS ? "RTS of" : "DTR of", m_path, errno);
    }

    Clock::duration quietGap() const
    {
        const int bits = 1 + m_settings->dataBits + (m_settings->parity != Parity::None) + m_settings->stopBits;
        const auto characters = std::chrono::microseconds(1'000'000LL * bits * kQuietCharacters / m_settings->baud);
        return std::max<Clock::duration>(characters, kShortestQuiet);
    }

    // Takes what is waiting and the rest of its burst. A call that opens a new group of calls
    // replaces whatever is still unread with the newer burst; within a group the new bytes are
    // appended, so the calls of one group never straddle a drop.
    void collect(Clock::time_point start, bool newGroup)
    {
        const auto deadline = start + kCollectBound;
        bool first = true;
        Clock::duration wait = Clock::duration::zero();
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            const timespec timeout = toTimespec(wait);
            const int ready = ppoll(&p, 1, &timeout, nullptr);
            if (ready < 0 && errno != EINTR) {
                lose("poll", errno);
                return;
            }
            if (ready > 0) {
                if (p.revents & POLLIN) {
                    if (!takeAvailable(first && newGroup))
                        return;
                    first = false;
                } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                    lose("hang-up", 0);
                    return;
                }
            } else if (ready == 0) {
                return; // nothing waiting, or the burst is over
            }
            if (m_buffer.size() >= kMaxBuffered)
                return;
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return;
            wait = std::min(quietGap(), left);
        }
    }

    // Reads what the kernel holds; false when the port turned out to be lost.
    bool takeAvailable(bool replace)
    {
        unsigned char chunk[4096];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            if (replace || m_next >= m_buffer.size()) {
                m_buffer.clear();
                m_next = 0;
            }
            const std::size_t room = kMaxBuffered - std::min(kMaxBuffered, m_buffer.size());
            m_buffer.insert(m_buffer.end(), chunk, chunk + std::min<std::size_t>(room, std::size_t(n)));
            return true;
        }
        if (n == 0) {
            lose("hang-up", 0);
            return false;
        }
        if (errno == EAGAIN || errno == EINTR)
            return true;
        lose("read", errno);
        return false;
    }

    int m_fd = -1;
    std::string m_path;
    std::optional<PortSettings> m_settings; // set while a port is wanted: open, or lost and looked for
    termios m_saved{};
    Clock::time_point m_lastLook{}; // when the lost device was last looked for
    Clock::time_point m_lastCall{};
    std::optional<bool> m_rts;
    std::optional<bool> m_dtr;
    std::vector<unsigned char> m_buffer;
    std::size_t m_next = 0;
};

Port &port()
{
    static Port instance;
    return instance;
}

} // namespace

// No exception may cross the C ABI; the only ones possible here are allocation failures.

extern "C" TORMA_API int16_t TORMA_CALL OPENCOM(const char *settings)
{
    try {
        return port().open(settings);
    } catch (...) {
        trace("OPENCOM: out of memory");
        return 0;
    }
}

extern "C" TORMA_API void TORMA_CALL CLOSECOM(void)
{
    try {
        port().close();
    } catch (...) {
    }
}

extern "C" TORMA_API int16_t TORMA_CALL READBYTE(void)
{
    try {
        const int16_t b = port().readByte();
        trace("READBYTE -> %d", b);
        return b;
    } catch (...) {
        return -1;
    }
}

extern "C" TORMA_API void TORMA_CALL RTS(int16_t on)
{
    try {
        trace("RTS(%d)", on);
        port().setLine(TIOCM_RTS, on != 0);
    } catch (...) {
    }
}

extern "C" TORMA_API void TORMA_CALL DTR(int16_t on)
{
    try {
        trace("DTR(%d)", on);
        port().setLine(TIOCM_DTR, on != 0);
    } catch (...) {
    }
}
