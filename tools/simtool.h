// What the simulated counters have in common: argument parsing, a sweep of readings, and the
// pseudo-terminal that plays the counter's serial port.
#pragma once

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace simtool {

// The name that prefixes every message; main sets it first.
inline const char *program = "";

// Called by fail() before it ends the program, when set; a harness that tries the option
// parsing on its own throws from it, and the program is not ended.
inline void (*failing)(const std::string &message) = nullptr;

[[noreturn]] inline void fail(const std::string &message)
{
    if (failing)
        failing(message);
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(2);
}

// Decimal digits alone, from `low` to `high`: no sign, not even "-0".
inline long number(std::string_view text, long low, long high, const char *what)
{
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() < '0' || text.front() > '9' || ec != std::errc()
        || end != text.data() + text.size() || value < low || value > high)
        fail(std::string("bad ") + what + ": " + std::string(text));
    return value;
}

inline std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = text.find(separator)) != std::string_view::npos; text.remove_prefix(at + 1))
        parts.push_back(text.substr(0, at));
    parts.push_back(text);
    return parts;
}

// Set by SIGINT and SIGTERM once stopOnSignals() has run; the tool's loop ends on it.
inline volatile std::sig_atomic_t stopRequested = 0;

inline void stopOnSignals()
{
    struct sigaction action{};
    action.sa_handler = [](int) { stopRequested = 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// Calls handle(option, value) for each option, where value() takes the option's value from the
// arguments. --help prints `help` and ends the program; an option that handle() does not know
// (it returns false) ends it with an error.
template <typename Handle>
void parseOptions(int argc, char **argv, const char *help, Handle handle)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                fail(std::string(option) + " needs a value (see --help)");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            if (std::fputs(help, stdout) < 0 || std::fflush(stdout) != 0)
                fail(std::string("cannot write on stdout: ") + std::strerror(errno));
            std::exit(0);
        }
        if (!handle(option, value))
            fail("unknown option " + std::string(option) + " (see --help)");
    }
}

// From A to B and back (without repeating either end), in steps of S: one cycle of a sweep.
inline std::vector<long> sweep(long from, long to, long step)
{
    std::vector<long> values;
    const long direction = from <= to ? step : -step;
    for (long value = from; direction > 0 ? value <= to : value >= to; value += direction)
        values.push_back(value);
    for (std::size_t i = values.size() >= 2 ? values.size() - 2 : 0; i > 0; --i)
        values.push_back(values[i]);
    return values;
}

// "A:B" or "A:B:S", each from 0 to `largest`.
inline std::vector<long> sweepArgument(std::string_view text, long largest)
{
    const auto parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 3)
        fail("bad --sweep (A:B or A:B:S)");
    const long step = parts.size() == 3 ? number(parts[2], 1, largest, "sweep step") : 1;
    return sweep(number(parts[0], 0, largest, "sweep start"), number(parts[1], 0, largest, "sweep end"), step);
}

// The target of the symbolic link at `path`, or empty when there is none.
inline std::string linkTarget(const std::string &path)
{
    std::vector<char> target(4096);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    return n > 0 && std::size_t(n) < target.size() ? std::string(target.data(), std::size_t(n)) : std::string();
}

// A link of the kind the simulators make: one to a pseudo-terminal, /dev/pts/<n>. What a
// simulator that was killed left behind is such a link, and it may be replaced.
inline bool isPseudoTerminalLink(const std::string &path)
{
    struct stat link{};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false;
    const std::string target = linkTarget(path);
    constexpr std::string_view prefix = "/dev/pts/";
    return target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0
        && target.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// One pseudo-terminal that plays the counter's serial port: the master that we write to. Its
// slave, the device, is the program's alone: no descriptor of ours is open on it (one would
// make us a holder of the port in torma-ports' eyes, and hide the program's opens and closes),
// and the device stays in place while the master is open, however often the program closes
// and opens the port.
class PtyDevice
{
public:
    explicit PtyDevice(std::string link) : m_link(std::move(link)) {}
    ~PtyDevice() { unplug(); }
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    // Makes the device, links it, and prints its path on a line of its own. `made` is called
    // with the device's path before anyone can know it, so that what it sets up (a watch of
    // the device's opens) sees the very first open.
    void plug(const std::function<void(const std::string &path)> &made = {})
    {
        // With stdout closed the device would take its descriptor and be sent its own path.
        if (::fcntl(STDOUT_FILENO, F_GETFD) < 0)
            fail("stdout is closed: the device's path has nowhere to go");
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            fail(std::string("no pseudo-terminal: ") + std::strerror(errno));
        const char *name = ptsname(m_master);
        if (!name)
            fail(std::string("no pseudo-terminal name: ") + std::strerror(errno));
        m_path = name;
        // Opened once and closed again, so that the master reports a hang-up from the start
        // while no program has the device open (before a first open it reports nothing).
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave < 0)
            fail(m_path + ": " + std::strerror(errno));
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        ::close(slave);
        if (made)
            made(m_path);
        if (!m_link.empty())
            link();
        if (std::printf("%s\n", name) < 0 || std::fflush(stdout) != 0) {
            const int error = errno;
            unplug();
            fail(std::string("cannot write the device's path on stdout: ") + std::strerror(error));
        }
    }

    // Removes the device, and the link where it is still the one made for it.
    void unplug()
    {
        if (m_linked && linkTarget(m_link) == m_path)
            ::unlink(m_link.c_str());
        m_linked = false;
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    int fd() const { return m_master; }
    const std::string &path() const { return m_path; }

    // True while no program has the device open: the master then reports a hang-up, at once and
    // over and over, so that a poll of it does not wait.
    bool hungUp() const
    {
        pollfd p{m_master, 0, 0};
        return m_master >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

    // Waits until `timeout` has passed, dropping what the program's side writes meanwhile.
    void wait(std::chrono::nanoseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (auto left = timeout; left.count() > 0; left = end - std::chrono::steady_clock::now()) {
            const int ms = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            if (hungUp()) {
                // Nothing to drain; a program that opens the device meanwhile is drained at
                // the next wait.
                ::poll(nullptr, 0, ms);
            } else {
                pollfd p{m_master, POLLIN, 0};
                ::poll(&p, 1, ms);
                drain();
            }
            if (stopRequested)
                return;
        }
    }

    // While no program has the device open, and when nobody reads and the queue is full, the
    // bytes are dropped, as a counter on a line with no listener loses them (the pseudo-terminal
    // would keep them for the next open).
    void send(const unsigned char *bytes, std::size_t size)
    {
        if (m_master < 0 || hungUp())
            return;
        if (::write(m_master, bytes, size) < 0 && errno != EAGAIN && errno != EIO)
            std::fprintf(stderr, "%s: write: %s\n", program, std::strerror(errno));
    }

    // The program's side may echo or write; what comes back is read and dropped.
    void drain()
    {
        unsigned char sink[256];
        if (m_master >= 0)
            while (::read(m_master, sink, sizeof sink) > 0) {
            }
    }

private:
    // Makes the link to the device. Only a link to a pseudo-terminal is replaced, atomically,
    // through a temporary link beside it whose name does not grow with the link's own.
    void link()
    {
        if (::symlink(m_path.c_str(), m_link.c_str()) == 0) {
            m_linked = true;
            return;
        }
        if (errno != EEXIST)
            fail("cannot link " + m_link + ": " + std::strerror(errno));
        if (!isPseudoTerminalLink(m_link))
            fail("cannot link " + m_link + ": something else is there (only a link to a pseudo-terminal, such as "
                 "an earlier one of this tool, is replaced)");
        const std::size_t slash = m_link.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : m_link.substr(0, slash + 1);
        std::string temporary;
        for (int attempt = 0;; ++attempt) {
            temporary = folder + ".counter-link-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            if (::symlink(m_path.c_str(), temporary.c_str()) == 0)
                break;
            if (errno != EEXIST || attempt == 100)
                fail("cannot link " + m_link + ": " + std::strerror(errno));
        }
        if (::rename(temporary.c_str(), m_link.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            fail("cannot link " + m_link + ": " + std::strerror(error));
        }
        m_linked = true;
    }

    std::string m_link;
    bool m_linked = false;
    std::string m_path;
    int m_master = -1;
};

} // namespace simtool
