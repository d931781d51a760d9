// The serial device on UNIX: the one file that knows file descriptors, termios, modem-line
// ioctls, flock and poll. What POSIX leaves to each system comes from device_unix.h and
// terminal.h.

#include "backend.h"
#include "device_unix.h"
#include "escape.h"
#include "rates.h"
#include "settings.h"
#include "terminal.h"
#include "trace.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace torma {
namespace {

// What one wait() reads at most; the rest waits in the kernel for the next one.
constexpr std::size_t kReadAtOnce = 16 * 1024;

// The termios constant of `baud`, for each rate of rates.h; nothing for any other.
std::optional<speed_t> speedFor(int baud)
{
    switch (baud) {
#define TORMA_RATE_CASE(rate)                                                                                        \
    case rate: return B##rate;
        TORMA_BAUD_RATES(TORMA_RATE_CASE)
#undef TORMA_RATE_CASE
    }
    return std::nullopt;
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

// `speed`: speedFor(s.baud).
termios rawSettings(termios t, const PortSettings &s, speed_t speed)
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
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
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

void traceFailure(const char *what, const std::string &path, int error)
{
    torma::traceFailure(what, path, std::strerror(error), unixdevice::hintFor(path, error));
}

// No device at the path: not plugged in, or gone.
bool absent(int error)
{
    return error == ENOENT || error == ENODEV || error == ENXIO;
}

// A device that went away after its open succeeded (an adapter or board unplugged between the
// open and its settings) answers EIO, or ENODEV or ENXIO from some drivers: a loss, not a
// refusal. A built-in port's EIO means no UART behind it instead.
bool goneWhileOpening(const std::string &path, int error)
{
    return error == ENODEV || error == ENXIO || (error == EIO && !unixdevice::noUartBehind(path));
}

void traceGoneWhileOpening(const std::string &path, const char *call, int error)
{
    trace("%s lost while opening: %s: %s", escaped(path).c_str(), call, std::strerror(error));
}

class UnixDevice final : public Device
{
public:
    UnixDevice()
    {
        // A pipe to itself ends a poll() from another thread; it lives as long as the device.
        if ((m_pipeError = unixdevice::makeWakePipe(m_wake)) != 0)
            m_wake[0] = m_wake[1] = -1;
    }
    ~UnixDevice() override
    {
        close();
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    bool open(const std::string &path, const PortSettings &settings, bool again) override
    {
        close();
        const auto speed = speedFor(settings.baud);
        if (!speed) {
            trace("%s not opened: %d baud cannot be set here", escaped(path).c_str(), settings.baud);
            return false;
        }
        // Without the pipe nothing could end a wait, and CLOSECOM would wait in vain.
        if (m_wake[0] < 0) {
            traceFailure("pipe for the I/O thread of", path, m_pipeError);
            return false;
        }
        // Only a terminal is opened: the open is what does harm with other nodes.
        const TerminalNode node = inspectTerminal(path);
        if (node.verdict == TerminalNode::Verdict::Missing) {
            if (!again || !absent(node.error))
                traceFailure("open", path, node.error);
            return false;
        }
        if (node.verdict != TerminalNode::Verdict::Terminal) {
            const bool relative = node.verdict == TerminalNode::Verdict::Relative;
            trace("open %s refused: %s%s", escaped(path).c_str(), node.refusal().c_str(),
                  relative ? " (name the device by its full path, such as /dev/ttyUSB0)" : "");
            return false;
        }
        // The open itself raises RTS and DTR: another holder's exclusive mode must refuse it first.
        const int fd = unixdevice::openNode(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (!again || !absent(error))
                traceFailure("open", path, error);
            return false;
        }
        if (!sameNode(fd, node.node)) {
            trace("open %s refused: it was replaced between the look at it and its open", escaped(path).c_str());
            ::close(fd);
            return false;
        }
        termios saved{};
        if (tcgetattr(fd, &saved) != 0) {
            const int error = errno;
            if (!goneWhileOpening(path, error))
                traceFailure("tcgetattr", path, error);
            else if (!again)
                traceGoneWhileOpening(path, "tcgetattr", error);
            ::close(fd);
            return false;
        }
        // The lock comes before anything that could take or discard another holder's bytes.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            traceFailure("lock of", path, errno);
            ::close(fd);
            return false;
        }
        ioctl(fd, TIOCEXCL); // keeps out programs that do not lock; not every device allows it

        const termios wanted = rawSettings(saved, settings, *speed);
        termios got{};
        errno = 0; // a refusal without a system error is a mismatch read back
        if (tcsetattr(fd, TCSANOW, &wanted) != 0 || tcgetattr(fd, &got) != 0 || !sameSettings(wanted, got)) {
            const int error = errno;
            if (error && goneWhileOpening(path, error)) {
                if (!again)
                    traceGoneWhileOpening(path, "settings", error);
            } else {
                trace("settings of %s refused%s%s", escaped(path).c_str(), error ? ": " : "", error ? std::strerror(error) : "");
            }
            tcsetattr(fd, TCSANOW, &saved);
            ioctl(fd, TIOCNXCL);
            ::close(fd);
            return false;
        }
        tcflush(fd, TCIFLUSH);
        m_fd = fd;
        m_saved = saved;
        m_path = path;
        return true;
    }

    void close() override
    {
        if (m_fd < 0)
            return;
        tcsetattr(m_fd, TCSANOW, &m_saved);
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }

    void flushInput() override
    {
        if (m_fd >= 0)
            tcflush(m_fd, TCIFLUSH);
    }

    void setLine(Line line, bool on) override
    {
        if (m_fd < 0)
            return;
        int bits = line == Line::Rts ? TIOCM_RTS : TIOCM_DTR;
        // A pseudo-terminal or a plain UART without modem lines answers ENOTTY or EINVAL.
        if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0 && errno != ENOTTY && errno != EINVAL)
            traceFailure(line == Line::Rts ? "RTS of" : "DTR of", m_path, errno);
    }

    Event wait(std::vector<unsigned char> &bytes) override
    {
        if (m_fd < 0)
            return Event::Lost;
        for (;;) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(p, m_wake[0] >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return lost("poll", errno);
            }
            // Bytes first: a wake-up stays pending and ends the next wait at once.
            if (p[0].revents & POLLIN)
                return readAvailable(bytes);
            if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                return lost("hang-up", 0);
            if (p[1].revents & POLLIN) {
                char sink[64];
                while (::read(m_wake[0], sink, sizeof sink) > 0) {
                }
                return Event::Woken;
            }
        }
    }

    void wake() override
    {
        if (m_wake[1] < 0)
            return;
        const char byte = 1;
        // A full pipe is a wake-up already pending.
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
    }

    void forget() override
    {
        // The parent's descriptors share this one's open file: closing it changes neither the
        // settings nor the lock, which go with the parent's last close.
        for (int *fd : {&m_fd, &m_wake[0], &m_wake[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

private:
    Event readAvailable(std::vector<unsigned char> &bytes)
    {
        const std::size_t had = bytes.size();
        bytes.resize(had + kReadAtOnce);
        const ssize_t n = ::read(m_fd, bytes.data() + had, kReadAtOnce);
        bytes.resize(had + std::size_t(n > 0 ? n : 0));
        if (n > 0)
            return Event::Data;
        if (n == 0)
            return lost("hang-up", 0);
        if (errno == EAGAIN || errno == EINTR)
            return Event::Woken;
        return lost("read", errno);
    }

    Event lost(const char *why, int error)
    {
        trace("%s: %s%s%s", escaped(m_path).c_str(), why, error ? ": " : "", error ? std::strerror(error) : "");
        return Event::Lost;
    }

    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    int m_pipeError = 0; // why there is no pipe
    termios m_saved{};
    std::string m_path;
};

} // namespace

std::string TerminalNode::refusal() const
{
    switch (verdict) {
    case Verdict::Terminal:
    case Verdict::Missing: return {};
    case Verdict::Relative: return "not an absolute path";
    case Verdict::StandsForAnother: return "not a serial line (it stands for another terminal)";
    case Verdict::NotTerminal: return "not a terminal (character device " + detail + ")";
    case Verdict::NotCharacterDevice: break;
    }
    const char *kind = S_ISREG(node.st_mode)    ? "a regular file"
                       : S_ISDIR(node.st_mode)  ? "a folder"
                       : S_ISFIFO(node.st_mode) ? "a FIFO"
                       : S_ISSOCK(node.st_mode) ? "a socket"
                       : S_ISBLK(node.st_mode)  ? "a block device"
                                                : "not a device";
    return std::string("not a terminal (") + kind + ")";
}

bool sameNode(int fd, const struct stat &node)
{
    struct stat opened{};
    return fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == node.st_rdev
           && opened.st_dev == node.st_dev && opened.st_ino == node.st_ino;
}

std::unique_ptr<Device> makeDevice()
{
    return std::make_unique<UnixDevice>();
}

} // namespace torma
