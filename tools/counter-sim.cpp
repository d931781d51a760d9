// counter-sim: a simulated counter circuit on a pseudo-terminal. It sends readings as two
// bytes, high byte first, so that Frequenz can be tried without hardware.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char *kHelp = R"(Usage: counter-sim [OPTION]...
Simulates a counter circuit on a pseudo-terminal: every period it sends one reading,
a frequency in hertz from 0 to 65535, as two bytes, high byte first. The first line on
stdout is the device to use; point Frequenz at it with TORMA_COM1 (or any TORMA_COM<n>):

  counter-sim --link /tmp/com1 --sweep 0:90 &
  TORMA_COM1=/tmp/com1 frequenz

What it sends (one of them; the default is --sweep 0:90):
  --hz N              the same reading N every period
  --sweep A:B[:S]     from A to B and back in steps of S (default 1)
  --list N,N,...      these readings in turn, over and over
  --hex HEX           these raw bytes every period (e.g. 000a, or 0 0a ff); for tests

How:
  --period-ms MS      time between readings (default 1000)
  --count N           stop after N periods (default: run until stopped)
  --link PATH         also make PATH a symbolic link to the device
  --unplug-after S    after S seconds the device goes away, its path and link too
  --replug-after S    S seconds after it went away it comes back, at the same link
  --help              this text

Each new device path is printed on its own line. It ends on SIGINT or SIGTERM.
)";

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "counter-sim: %s\n", message.c_str());
    std::exit(2);
}

long number(std::string_view text, long low, long high, const char *what)
{
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        fail(std::string("bad ") + what + ": " + std::string(text));
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = text.find(separator)) != std::string_view::npos; text.remove_prefix(at + 1))
        parts.push_back(text.substr(0, at));
    parts.push_back(text);
    return parts;
}

std::vector<unsigned char> readingBytes(long hz)
{
    return {static_cast<unsigned char>(hz >> 8), static_cast<unsigned char>(hz & 0xff)};
}

std::vector<std::vector<unsigned char>> sweep(long from, long to, long step)
{
    std::vector<std::vector<unsigned char>> frames;
    const long direction = from <= to ? step : -step;
    for (long hz = from; direction > 0 ? hz <= to : hz >= to; hz += direction)
        frames.push_back(readingBytes(hz));
    for (std::size_t i = frames.size() >= 2 ? frames.size() - 2 : 0; i > 0; --i)
        frames.push_back(frames[i]);
    return frames;
}

// "000a" is pairs of hexadecimal digits; "0 0a ff", bytes apart by spaces or commas, may have
// one digit each.
std::vector<unsigned char> hexBytes(std::string_view text)
{
    std::vector<std::string_view> parts;
    if (text.find_first_of(" ,") == std::string_view::npos) {
        if (text.empty() || text.size() % 2)
            fail("bad --hex (pairs of hexadecimal digits): " + std::string(text));
        for (std::size_t i = 0; i < text.size(); i += 2)
            parts.push_back(text.substr(i, 2));
    } else {
        for (auto spaced : split(text, ' '))
            for (auto part : split(spaced, ','))
                if (!part.empty())
                    parts.push_back(part);
    }
    std::vector<unsigned char> bytes;
    for (auto part : parts) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        if (part.size() > 2 || ec != std::errc() || end != part.data() + part.size())
            fail("bad --hex: " + std::string(text));
        bytes.push_back(static_cast<unsigned char>(value));
    }
    if (bytes.empty())
        fail("bad --hex: " + std::string(text));
    return bytes;
}

// One pseudo-terminal: the master that we write to, and a slave descriptor of our own, held so
// that the device stays in place while the program closes and opens the port.
class Device
{
public:
    explicit Device(std::string link) : m_link(std::move(link)) {}
    ~Device() { unplug(); }

    void plug()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            fail(std::string("no pseudo-terminal: ") + std::strerror(errno));
        const char *name = ptsname(m_master);
        if (!name)
            fail(std::string("no pseudo-terminal name: ") + std::strerror(errno));
        m_path = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_slave < 0)
            fail(m_path + ": " + std::strerror(errno));
        termios raw{};
        tcgetattr(m_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
        if (!m_link.empty()) {
            const std::string temporary = m_link + ".new";
            ::unlink(temporary.c_str());
            if (::symlink(name, temporary.c_str()) != 0 || ::rename(temporary.c_str(), m_link.c_str()) != 0)
                fail("cannot link " + m_link + ": " + std::strerror(errno));
        }
        std::printf("%s\n", name);
        std::fflush(stdout);
    }

    void unplug()
    {
        if (!m_link.empty())
            ::unlink(m_link.c_str());
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
        m_master = m_slave = -1;
    }

    int fd() const { return m_master; }

    // Sends one reading; when nobody reads and the queue is full, the reading is dropped, as a
    // counter on a line with no listener would lose it.
    void send(const std::vector<unsigned char> &bytes)
    {
        if (m_master < 0)
            return;
        if (::write(m_master, bytes.data(), bytes.size()) < 0 && errno != EAGAIN && errno != EIO)
            std::fprintf(stderr, "counter-sim: write: %s\n", std::strerror(errno));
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
    std::string m_link;
    std::string m_path;
    int m_master = -1;
    int m_slave = -1;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::vector<unsigned char>> frames;
    long periodMs = 1000;
    long count = 0;
    std::string link;
    std::optional<long> unplugAfter, replugAfter;

    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                fail(std::string(option) + " needs a value (see --help)");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (option == "--hz") {
            frames = {readingBytes(number(value(), 0, 65535, "--hz"))};
        } else if (option == "--sweep") {
            const auto parts = split(value(), ':');
            if (parts.size() < 2 || parts.size() > 3)
                fail("bad --sweep (A:B or A:B:S)");
            const long step = parts.size() == 3 ? number(parts[2], 1, 65535, "sweep step") : 1;
            frames = sweep(number(parts[0], 0, 65535, "sweep start"), number(parts[1], 0, 65535, "sweep end"), step);
        } else if (option == "--list") {
            frames.clear();
            for (auto part : split(value(), ','))
                frames.push_back(readingBytes(number(part, 0, 65535, "--list entry")));
        } else if (option == "--hex") {
            frames = {hexBytes(value())};
        } else if (option == "--period-ms") {
            periodMs = number(value(), 1, 3'600'000, "--period-ms");
        } else if (option == "--count") {
            count = number(value(), 0, 1'000'000'000, "--count");
        } else if (option == "--link") {
            link = value();
        } else if (option == "--unplug-after") {
            unplugAfter = number(value(), 0, 86400, "--unplug-after");
        } else if (option == "--replug-after") {
            replugAfter = number(value(), 0, 86400, "--replug-after");
        } else {
            fail("unknown option " + std::string(option) + " (see --help)");
        }
    }
    if (frames.empty())
        frames = sweep(0, 90, 1);

    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Device device(link);
    device.plug();

    const auto start = Clock::now();
    const auto period = std::chrono::milliseconds(periodMs);
    auto next = start;
    constexpr auto never = Clock::time_point::max();
    auto unplugAt = unplugAfter ? start + std::chrono::seconds(*unplugAfter) : never;
    auto replugAt = never;

    for (long sent = 0, frame = 0; !g_stop && (count == 0 || sent < count);) {
        const auto now = Clock::now();
        if (now >= unplugAt) {
            device.unplug();
            unplugAt = never;
            if (replugAfter)
                replugAt = now + std::chrono::seconds(*replugAfter);
        }
        if (now >= replugAt) {
            device.plug();
            replugAt = never;
        }
        if (now >= next) {
            device.send(frames[std::size_t(frame)]);
            frame = (frame + 1) % long(frames.size());
            ++sent;
            next += period;
            continue;
        }
        const auto wake = std::min({next, unplugAt, replugAt});
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        // Waiting on the master also drains whatever the other side sends back.
        pollfd p{device.fd(), POLLIN, 0};
        poll(&p, 1, int(std::min<long long>(waitMs, 1000)));
        device.drain();
    }
    return 0;
}
