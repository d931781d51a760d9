// The checks that run inside a QEMU guest, on the kernel's own serial drivers, with TORMA linked
// as the program links it: a UART (8250's 16550A ttyS1 on a PC, the PL011 ttyAMA0 on a Pi),
// ftdi_sio (QEMU's FTDI adapter, ttyUSB0) and cdc_acm (an Arduino Uno the guest plays with a USB
// gadget, ttyACM0), numbered COM1, COM2, ... in that order as far as the machine has them. The
// host driver (run-guest.py) sends the bytes and unplugs and plugs the FTDI adapter when asked
// on the console; the Uno is plugged and pulled here. Standard input and output are the guest's
// console, TORMA's trace is in /tmp/trace.
//   guest-checks checks|bench --console=TTY [--uart=TTY[:TYPE]] [--phantoms=TTY+TTY] [--pins=TTY] [--ftdi] [--acm]
//   checks   every check, "@@check PASS|FAIL name: detail" a line
//   bench    the FTDI adapter's figures alone, "@@figure name: text" a line
#include "torma.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kOpenBound = 3000ms;
constexpr auto kCloseBound = 500ms;
const char *const kUsbById = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TORMA1-if00-port0";

// The machine's ports, from the command line: which checks apply and under which names.
struct Machine
{
    std::string uart;       // the UART under test (ttyS1, ttyAMA0), COM1; empty for none
    std::string uartType;   // what torma-ports says of its kind (16550A), or empty
    std::string console;    // the kernel's console, never numbered
    std::vector<std::string> phantoms; // 8250 ports without a UART (ttyS2, ttyS3)
    std::string pins;       // a Raspberry Pi: the UART its device tree puts on the pins (ttyS1)
    bool ftdi = false;      // QEMU's FTDI adapter on xHCI, with QMP for unplugs
    bool acm = false;       // the guest's own Arduino Uno: a configfs gadget on dummy_hcd
} machine;

// "COM<n>:9600,N,8,1" of each port, as the automatic numbering gives them.
std::string uartSettings, usbSettings, acmSettings;

int failures = 0;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string fixed(double value, int decimals = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void say(const std::string &line)
{
    std::cout << "@@" << line << std::endl;
}

void check(bool ok, const std::string &name, const std::string &detail = {})
{
    say(std::string("check ") + (ok ? "PASS " : "FAIL ") + name + (detail.empty() ? "" : ": " + detail));
    if (!ok)
        ++failures;
}

// One request to the host and its answer.
std::string ask(const std::string &request)
{
    say(request);
    std::string answer;
    std::getline(std::cin, answer);
    return answer;
}

void send(const std::string &line, const std::vector<unsigned char> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    ask("send " + line + " " + hex);
}

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool exists(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0;
}

// The adapter out, through QMP; the answer comes before the unplug when `delay` is given, so
// that the caller can start what the unplug is to hit.
void unplug(const char *id = "ftdi", std::chrono::microseconds delay = 0us)
{
    ask("unplug " + std::string(id) + " " + std::to_string(delay.count()));
}

// The adapter back, and waited for until udev made its by-id link.
bool plug(const char *id = "ftdi", const char *chardev = "usb", const char *serial = "TORMA1")
{
    ask(std::string("plug ") + id + " " + chardev + " " + serial);
    const std::string link = std::string("/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_") + serial + "-if00-port0";
    return waitFor([&] { return exists(link.c_str()); }, 15s);
}

bool waitGone(const char *path) { return waitFor([&] { return !exists(path); }, 10s); }

// The adapter out, and waited for until udev removed its node and its links.
bool unplugAndWait(const char *id = "ftdi", const char *link = kUsbById)
{
    unplug(id);
    return waitGone(link) && waitGone("/dev/ttyUSB0");
}

// What TORMA traced since `from` (an offset into /tmp/trace); `from` moves to the end.
std::string traceSince(std::size_t &from)
{
    std::ifstream in("/tmp/trace", std::ios::binary);
    in.seekg(std::streamoff(from));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    from += text.size();
    return text;
}

std::size_t traceEnd()
{
    std::size_t end = 0;
    traceSince(end);
    return end;
}

// The first line of `text` that holds `what`, or the start of `text`.
std::string lineWith(const std::string &text, const std::string &what)
{
    const auto at = text.find(what);
    if (at == std::string::npos)
        return text.substr(0, 200);
    const auto begin = text.rfind('\n', at);
    const auto from = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(from, text.find('\n', at) - from);
}

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Descriptors of this process that lead to `prefix`*.
std::vector<int> descriptorsOf(const std::string &prefix)
{
    std::vector<int> fds;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        const auto target = fs::read_symlink(it->path(), ignored).string();
        if (!ignored && target.starts_with(prefix))
            fds.push_back(std::stoi(it->path().filename().string()));
    }
    return fds;
}

int descriptorCount()
{
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

long statusField(const char *name)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name))
            return std::stol(line.substr(std::strlen(name)));
    return -1;
}

// CPU time in milliseconds of this process's threads but the caller's: TORMA's own.
double libraryCpuMs()
{
    const std::string self = std::to_string(getpid());
    double ticks = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == self)
            continue;
        std::ifstream in(it->path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // utime and stime are fields 14 and 15, counted after the command in parentheses.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stod(field);
    }
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// What a second process sees of TORMA's open device, without opening it: it takes a copy of
// the descriptor with pidfd_getfd, which raises no line, and answers with the settings and the
// modem lines through a pipe.
struct Seen
{
    bool ok = false;
    termios settings{};
    int lines = 0;
};

Seen seenFromOutside(const std::string &device)
{
    Seen seen;
    const auto fds = descriptorsOf(device);
    if (fds.size() != 1)
        return seen;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return seen;
    const pid_t holder = getpid();
    const pid_t child = fork();
    if (child == 0) {
        Seen s;
        const int pidfd = int(syscall(SYS_pidfd_open, holder, 0));
        const int copy = pidfd < 0 ? -1 : int(syscall(SYS_pidfd_getfd, pidfd, fds[0], 0));
        s.ok = copy >= 0 && tcgetattr(copy, &s.settings) == 0 && ioctl(copy, TIOCMGET, &s.lines) == 0;
        [[maybe_unused]] auto n = write(pipeFds[1], &s, sizeof s);
        _exit(0);
    }
    close(pipeFds[1]);
    if (read(pipeFds[0], &seen, sizeof seen) != sizeof seen)
        seen.ok = false;
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return seen;
}

std::string linesText(int lines)
{
    return std::string("RTS ") + ((lines & TIOCM_RTS) ? "on" : "off") + ", DTR " + ((lines & TIOCM_DTR) ? "on" : "off");
}

bool linesAre(const std::string &device, bool rts, bool dtr, std::string &seenText)
{
    Seen seen;
    const bool ok = waitFor([&] {
        seen = seenFromOutside(device);
        return seen.ok && bool(seen.lines & TIOCM_RTS) == rts && bool(seen.lines & TIOCM_DTR) == dtr;
    }, 2s);
    seenText = seen.ok ? linesText(seen.lines) : "no copy of the descriptor";
    return ok;
}

// A command's output and exit status.
std::string run(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    const int s = pclose(p);
    if (status)
        *status = s;
    return out;
}

// Every OPENCOM and CLOSECOM goes through these, so that the bounds are looked at for each.
struct Timings
{
    std::vector<double> opens, closes;
    double worstOpen = 0, worstClose = 0;
    std::string worstOpenWhere, worstCloseWhere;
} timings;

int16_t timedOpen(const std::string &settings, const std::string &where, double *took = nullptr)
{
    const auto start = Clock::now();
    const int16_t r = OPENCOM(settings.c_str());
    const double ms = msSince(start);
    timings.opens.push_back(ms);
    if (ms > timings.worstOpen) {
        timings.worstOpen = ms;
        timings.worstOpenWhere = where;
    }
    if (took)
        *took = ms;
    return r;
}

void timedClose(const std::string &where, double *took = nullptr)
{
    const auto start = Clock::now();
    CLOSECOM();
    const double ms = msSince(start);
    timings.closes.push_back(ms);
    if (ms > timings.worstClose) {
        timings.worstClose = ms;
        timings.worstCloseWhere = where;
    }
    if (took)
        *took = ms;
}

// The kernel stacks of this process's threads but the caller's, for a call that took long.
std::string otherStacks()
{
    std::string out;
    const std::string self = std::to_string(syscall(SYS_gettid));
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == self)
            continue;
        std::ifstream in(it->path() / "stack");
        std::string frames;
        for (std::string line; std::getline(in, line) && frames.size() < 300;) {
            const auto name = line.find("] ");
            frames += (frames.empty() ? "" : " < ") + line.substr(name == std::string::npos ? 0 : name + 2);
        }
        if (frames.find("poll") == std::string::npos && !frames.empty())
            out += "[" + it->path().filename().string() + "] " + frames + "; ";
    }
    return out;
}

// READBYTE until `wanted` comes or the time is up; how long that took, or -1.
double firstReading(int wanted, std::chrono::milliseconds timeout, const std::function<void()> &poke = {})
{
    const auto start = Clock::now();
    auto nextPoke = start;
    while (Clock::now() - start < timeout) {
        if (poke && Clock::now() >= nextPoke) {
            poke();
            nextPoke = Clock::now() + 50ms;
        }
        for (int b; (b = READBYTE()) >= 0;)
            if (b == wanted)
                return msSince(start);
        std::this_thread::sleep_for(2ms);
    }
    return -1;
}

void pokeUsb() { send("usb", {0x5a, 0x5a}); } // a reading: a byte alone is dropped

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string spread(const std::vector<double> &v)
{
    if (v.empty())
        return "none";
    return "min " + fixed(*std::min_element(v.begin(), v.end())) + " ms, median " + fixed(median(v))
           + " ms, max " + fixed(*std::max_element(v.begin(), v.end())) + " ms over " + std::to_string(v.size());
}

// The kernel keeps a port's settings between opens; these are the ones TORMA must give back.
bool setEarlierSettings(const char *device, termios &earlier)
{
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios t{};
    tcgetattr(fd, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST;
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE | CSTOPB)) | CS7 | PARENB;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    const bool ok = tcsetattr(fd, TCSANOW, &t) == 0 && tcgetattr(fd, &earlier) == 0;
    close(fd);
    return ok;
}

bool sameEarlier(const char *device, const termios &earlier, std::string &detail)
{
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        detail = std::string("reopen: ") + std::strerror(errno);
        return false;
    }
    termios now{};
    tcgetattr(fd, &now);
    close(fd);
    detail = "baud " + std::to_string(cfgetispeed(&now) == B19200 ? 19200 : -1) + ", lflag " + std::to_string(now.c_lflag)
             + " (earlier " + std::to_string(earlier.c_lflag) + ")";
    return cfgetispeed(&now) == cfgetispeed(&earlier) && now.c_lflag == earlier.c_lflag && now.c_iflag == earlier.c_iflag
           && (now.c_cflag & (CSIZE | PARENB | CSTOPB)) == (earlier.c_cflag & (CSIZE | PARENB | CSTOPB));
}

// The line of torma-ports' output that starts with `start`, or that holds `what`.
std::string rowOf(const std::string &out, const std::string &start, const std::string &what = {})
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if ((!start.empty() && line.starts_with(start)) || (!what.empty() && line.find(what) != std::string::npos))
            return line;
    return {};
}

void checkNumbering()
{
    const std::string out = run("/opt/torma/torma-ports 2>&1");
    int next = 1;
    if (!machine.uart.empty()) {
        const std::string com = "COM" + std::to_string(next++);
        const std::string row = rowOf(out, com + " ");
        check(row.find("/dev/" + machine.uart + " ") != std::string::npos
                  && row.find(machine.uartType) != std::string::npos,
              "torma-ports numbers the " + (machine.uartType.empty() ? "UART" : machine.uartType) + " on "
                  + machine.uart + " " + com,
              row);
    }
    if (machine.ftdi) {
        const std::string com = "COM" + std::to_string(next++);
        const std::string row = rowOf(out, com + " ");
        check(row.find("/dev/ttyUSB0 ") != std::string::npos && row.find("0403:6001") != std::string::npos
                  && row.find("ftdi_sio") != std::string::npos,
              "torma-ports numbers the FTDI adapter " + com, row);
    }
    const std::string consoleRow = rowOf(out, {}, machine.console + ":");
    check(consoleRow.find("kernel console") != std::string::npos, "the console " + machine.console + " is not numbered",
          consoleRow.empty() ? out.substr(0, 300) : consoleRow);
    if (!machine.pins.empty()) {
        // From the board's own device tree: the model, the pins' UART by /chosen/stdout-path
        // and its compatible, and no Bluetooth UART (the guest's tree lost the PL011's child).
        const std::string pinsRow = rowOf(out, "  the pins (GPIO 14 TX, GPIO 15 RX): ");
        check(pinsRow.find("): " + machine.pins + ", the mini-UART: ") != std::string::npos
                  && pinsRow.find("enable_uart=1") != std::string::npos
                  && rowOf(out, {}, "Bluetooth chip, not to its pins").empty(),
              "torma-ports names the Pi's pins UART " + machine.pins + ", the mini-UART, and no Bluetooth UART",
              pinsRow.empty() ? out.substr(0, 600) : pinsRow.substr(0, 200));
    }
    if (machine.phantoms.empty())
        return;
    std::string names;
    for (const auto &p : machine.phantoms)
        names += (names.empty() ? "" : " ") + p;
    const std::string phantomRow = rowOf(out, {}, names);
    check(phantomRow.find("no UART") != std::string::npos, "the phantom " + names + " are not numbered", phantomRow);

    // Named by hand, the phantom port does not open, and the trace says why.
    const std::string phantom = "/dev/" + machine.phantoms.front();
    setenv("TORMA_COM9", phantom.c_str(), 1);
    std::size_t mark = traceEnd();
    const int16_t r = timedOpen("COM9:9600,N,8,1", "phantom " + machine.phantoms.front());
    const std::string text = traceSince(mark);
    check(r == 0 && text.find(phantom + " failed: Input/output error (no UART behind this port") != std::string::npos,
          "the phantom " + machine.phantoms.front() + " named by TORMA_COM9: no open, the \"no UART\" hint",
          lineWith(text, machine.phantoms.front() + " failed"));
    unsetenv("TORMA_COM9");
}

// No "no UART" hint ever on the USB adapter, however its calls failed.
void checkNoUartHintOnUsb(std::size_t from)
{
    const std::string text = traceSince(from);
    int hinted = 0, failed = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ttyUSB") == std::string::npos)
            continue;
        failed += line.find("Input/output error") != std::string::npos;
        hinted += line.find("no UART") != std::string::npos;
    }
    check(hinted == 0, "no \"no UART\" hint on the USB adapter in the whole pass",
          std::to_string(failed) + " lines with EIO on ttyUSB, " + std::to_string(hinted) + " with the hint");
}

bool writeFile(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

// What the board at the other end of a cdc_acm line is sent as its control lines. f_acm logs
// each SET_CONTROL_LINE_STATE it gets ("acm ttyGS0 req21.22 v0003": bit 0 DTR, bit 1 RTS)
// once dynamic debug is on for it; the log is read from /dev/kmsg.
class GadgetLines
{
public:
    bool start()
    {
        m_fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        lseek(m_fd, 0, SEEK_END);
        return writeFile("/sys/kernel/debug/dynamic_debug/control", "module usb_f_acm +p\n");
    }

    // The line states the board was sent since the last call, oldest first.
    std::vector<int> since()
    {
        std::vector<int> states;
        char record[2048];
        for (;;) {
            const ssize_t n = read(m_fd, record, sizeof record - 1);
            if (n < 0 && errno == EPIPE)
                continue; // records were overwritten; the next read goes on
            if (n <= 0)
                break;
            record[n] = 0;
            const char *at = std::strstr(record, "req21.22 v");
            if (at) {
                m_state = int(std::strtol(at + 10, nullptr, 16)) & 3;
                states.push_back(m_state);
            }
        }
        return states;
    }

    // Waits until the board was sent `wanted`; every state it was sent until then in `states`.
    bool waitFor(int wanted, std::vector<int> &states, std::chrono::milliseconds timeout = 2s)
    {
        return ::waitFor([&] {
            const auto more = since();
            states.insert(states.end(), more.begin(), more.end());
            return m_state == wanted;
        }, timeout);
    }

    int state() const { return m_state; }

private:
    int m_fd = -1;
    int m_state = 0;
};

// How often each line rose and fell in `states`, starting from `before`.
struct LineChanges
{
    int rises[2]{};
    int drops[2]{};
    std::string text;
};

LineChanges changesOf(int before, const std::vector<int> &states)
{
    LineChanges c;
    c.text = std::to_string(before);
    for (int s : states) {
        for (int bit = 0; bit < 2; ++bit) {
            c.rises[bit] += !(before >> bit & 1) && (s >> bit & 1);
            c.drops[bit] += (before >> bit & 1) && !(s >> bit & 1);
        }
        before = s;
        c.text += " -> " + std::to_string(s);
    }
    c.text += " (bit 0 DTR, bit 1 RTS)";
    return c;
}

// A line's far end that the checks send bytes from and, where it can, see the lines at.
struct FarEnd
{
    std::function<void(const std::vector<unsigned char> &)> send;
    GadgetLines *lines = nullptr;
};

// The checks that hold on every driver: open by the automatic rule, settings, bytes, stale
// bytes, lines, exclusive open, the earlier settings back at close.
void checkDriver(const std::string &settings, const char *device, const FarEnd &far, const std::string &name)
{
    termios earlier{};
    check(setEarlierSettings(device, earlier), name + ": earlier settings 19200 7E1 cooked set", device);

    GadgetLines *board = far.lines;
    std::vector<int> states;
    if (board)
        board->since();
    std::size_t mark = traceEnd();
    check(timedOpen(settings, name) == 1, name + ": OPENCOM through the automatic rule", settings);
    const std::string opened = traceSince(mark);
    check(opened.find(device) != std::string::npos && opened.find("automatic") != std::string::npos,
          name + ": the trace names the automatic rule", opened.substr(0, 300));
    if (board) {
        const bool up = board->waitFor(3, states);
        const LineChanges c = changesOf(0, states);
        check(up && c.rises[0] == 1 && c.rises[1] == 1 && c.drops[0] == 0 && c.drops[1] == 0,
              name + ": the board sees RTS and DTR rise once on OPENCOM", c.text);
    }

    const Seen seen = seenFromOutside(device);
    const termios &t = seen.settings;
    check(seen.ok && cfgetispeed(&t) == B9600 && cfgetospeed(&t) == B9600 && (t.c_cflag & CSIZE) == CS8
              && !(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) && (t.c_cflag & CREAD) && (t.c_cflag & CLOCAL)
              && !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST)
              && !(t.c_iflag & (ICRNL | IXON | IXOFF | INPCK | ISTRIP)) && t.c_cc[VMIN] == 1,
          name + ": the driver has 9600 raw 8N1, seen from a second process without an open",
          seen.ok ? "cflag " + std::to_string(t.c_cflag) + ", lflag " + std::to_string(t.c_lflag) : "no copy");

    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[std::size_t(i)] = static_cast<unsigned char>(i);
    far.send(all);
    std::vector<unsigned char> got;
    const auto start = Clock::now();
    while (got.size() < all.size() && Clock::now() - start < 5s) {
        const int b = READBYTE();
        if (b >= 0)
            got.push_back(static_cast<unsigned char>(b));
        else
            std::this_thread::sleep_for(1ms);
    }
    check(got == all, name + ": all 256 byte values arrive in order", std::to_string(got.size()) + " bytes");

    // Two bursts before a group of calls: the group gets the newer one, the older is dropped.
    // The pauses are what makes them two bursts and the calls a new group.
    far.send({0x11, 0x12, 0x13});
    std::this_thread::sleep_for(300ms);
    far.send({0x21, 0x22});
    std::this_thread::sleep_for(300ms);
    std::vector<unsigned char> group;
    for (int b; group.size() < 16 && (b = READBYTE()) >= 0;)
        group.push_back(static_cast<unsigned char>(b));
    std::string groupText;
    for (unsigned char b : group)
        groupText += (groupText.empty() ? "" : " ") + fixed(b);
    check(group == std::vector<unsigned char>{0x21, 0x22}, name + ": stale bytes dropped, a new group reads the newest burst",
          "read " + (groupText.empty() ? std::string("nothing") : groupText) + " (wanted 33 34)");

    std::string lines;
    auto boardSees = [&](int wanted, const std::string &what) {
        if (!board)
            return;
        std::vector<int> seenStates;
        const bool ok = board->waitFor(wanted, seenStates);
        check(ok, name + ": the board sees " + what, "last sent " + std::to_string(board->state()));
    };
    RTS(1);
    DTR(1);
    check(linesAre(device, true, true, lines), name + ": RTS(1) and DTR(1) as TIOCMGET shows them", lines);
    boardSees(3, "RTS and DTR on");
    RTS(0);
    check(linesAre(device, false, true, lines), name + ": RTS(0) drops RTS alone", lines);
    boardSees(1, "RTS off, DTR on");
    DTR(0);
    check(linesAre(device, false, false, lines), name + ": DTR(0) drops DTR", lines);
    boardSees(0, "RTS and DTR off");

    // Lines down, then a second TORMA as root: it must refuse without touching them.
    int status = -1;
    if (board)
        board->since();
    mark = traceEnd();
    const std::string probe = run("echo 'open " + settings
                                  + "' | TORMA_TRACE=1 /opt/torma/torma-probe /opt/torma/libTORMA.so.1 2>&1", &status);
    check(probe.find("open 0") != std::string::npos, name + ": a second TORMA as root is refused",
          lineWith(probe, "lock of"));
    check(linesAre(device, false, false, lines), name + ": the second opener left the holder's lines as they were", lines);

    // A non-root opener: the kernel's exclusive mode answers EBUSY.
    chmod(device, 0666);
    const pid_t child = fork();
    if (child == 0) {
        const gid_t dialout = 20;
        if (setgroups(1, &dialout) != 0 || setgid(1000) != 0 || setuid(1000) != 0)
            _exit(100);
        const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    chmod(device, 0600);
    const int error = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -1;
    check(error == EBUSY, name + ": a non-root opener gets EBUSY", error > 0 && error < 100 ? std::strerror(error) : std::to_string(error));
    check(linesAre(device, false, false, lines), name + ": the non-root opener left the lines as they were", lines);
    if (board) {
        const auto sent = board->since();
        check(sent.empty(), name + ": the board was sent no line change by either second opener",
              changesOf(0, sent).text);
    }

    RTS(1);
    DTR(1);
    if (board)
        board->waitFor(3, states);
    states.clear();
    double took = 0;
    timedClose(name, &took);
    if (board) {
        const bool down = board->waitFor(0, states);
        const LineChanges c = changesOf(3, states);
        check(down && c.drops[0] == 1 && c.drops[1] == 1 && c.rises[0] == 0 && c.rises[1] == 0,
              name + ": the board sees RTS and DTR drop once on CLOSECOM", c.text);
    }
    std::string detail;
    check(sameEarlier(device, earlier, detail), name + ": the earlier settings are back after CLOSECOM", detail);
    check(descriptorsOf(device).empty(), name + ": CLOSECOM closed the device", fixed(took, 1) + " ms");
}

// Unplugged while reading: READBYTE -1 at once and no busy loop; back by itself under the old
// name and under a new one; 20 cycles without a leak.
void checkUnplugAndReplug(bool bench)
{
    if (timedOpen(usbSettings, "replug") != 1) {
        check(false, "replug: COM2 opens");
        return;
    }
    RTS(1);
    DTR(1);
    std::size_t mark = traceEnd();
    unplugAndWait();
    std::this_thread::sleep_for(200ms);
    std::vector<double> calls;
    int bytes = 0;
    const double cpuBefore = libraryCpuMs();
    const auto start = Clock::now();
    while (Clock::now() - start < 4s) {
        const auto call = Clock::now();
        bytes += READBYTE() >= 0;
        calls.push_back(msSince(call));
        std::this_thread::sleep_for(10ms);
    }
    // TORMA's threads alone; one that spins would take most of the 4 s. The clock ticks at
    // 100 Hz, so 10 ms is the least that shows.
    const double cpu = (libraryCpuMs() - cpuBefore) / msSince(start) * 100;
    say("figure CPU of TORMA's threads while unplugged: " + fixed(cpu, 2) + " % of one core over 4 s (READBYTE every 10 ms)");
    if (!bench) {
        // A call that waited for the device would take a reopen's time (60 ms here) or the
        // reopen interval; the guest's scheduler alone has held a call up to 11 ms.
        const double slowest = *std::max_element(calls.begin(), calls.end());
        check(bytes == 0 && slowest < 50, "unplugged: READBYTE gives -1 at once",
              "median " + fixed(median(calls), 3) + " ms, slowest " + fixed(slowest, 2) + " ms of " + std::to_string(calls.size()));
        check(cpu < 2, "unplugged: no busy loop", fixed(cpu, 2) + " % CPU");
        const std::string lost = traceSince(mark);
        check(lost.find("/dev/ttyUSB0") != std::string::npos && lost.find("lost") != std::string::npos, "unplugged: the trace says the adapter was lost",
              lineWith(lost, "lost"));
    }

    mark = traceEnd();
    const bool plugged = plug();
    double back = firstReading(0x5a, 10s, pokeUsb);
    if (!bench) {
        check(plugged, "replug: the adapter is back");
        check(back >= 0, "replug: readings resume without OPENCOM", fixed(back) + " ms");
        const std::string text = traceSince(mark);
        check(text.find("back") != std::string::npos && text.find("/dev/ttyUSB0") != std::string::npos, "replug: the trace names the path it came back as",
              lineWith(text, "is back"));
    }

    // Twenty cycles; what the process holds must not grow.
    const int fdsBefore = descriptorCount();
    const long threadsBefore = statusField("Threads:");
    const long rssBefore = statusField("VmRSS:");
    mark = traceEnd();
    std::vector<double> replugs;
    int resumed = 0;
    for (int i = 0; i < 20; ++i) {
        unplugAndWait();
        const auto plugged = Clock::now();
        if (!plug())
            continue;
        const double ms = firstReading(0x5a, 10s, pokeUsb);
        if (ms >= 0) {
            ++resumed;
            replugs.push_back(msSince(plugged));
        }
    }
    say("figure replug to first reading: " + spread(replugs));
    const std::string loop = traceSince(mark);
    const int losses = countOf(loop, " lost");
    if (!bench) {
        check(resumed == 20, "20 unplug and replug cycles resume without OPENCOM", std::to_string(resumed) + " of 20");
        check(descriptorCount() == fdsBefore && statusField("Threads:") == threadsBefore,
              "20 cycles leak no descriptor and no thread",
              "descriptors " + std::to_string(fdsBefore) + " -> " + std::to_string(descriptorCount()) + ", threads "
                  + std::to_string(threadsBefore) + " -> " + std::to_string(statusField("Threads:")) + ", VmRSS "
                  + std::to_string(rssBefore) + " -> " + std::to_string(statusField("VmRSS:")) + " kB");
        check(losses >= 20 && countOf(loop, "brltty") == 0,
              "no brltty hint without brltty, in the replug loop",
              std::to_string(countOf(loop, "brltty")) + " brltty hints in " + std::to_string(losses) + " losses");
        check(countOf(loop, "no UART") == 0, "no \"no UART\" hint on the USB adapter", std::to_string(countOf(loop, "no UART")) + " such hints");
    }

    if (bench) {
        timedClose("replug");
        return;
    }
    // Back under a new name: a second adapter takes ttyUSB0 while ours is out.
    mark = traceEnd();
    unplugAndWait();
    const bool other = plug("ftdi2", "usb2", "TORMA2");
    const bool ours = plug();
    char resolved[PATH_MAX] = "";
    if (!realpath(kUsbById, resolved))
        resolved[0] = 0;
    check(other && ours && std::string(resolved) == "/dev/ttyUSB1", "new name: the adapter comes back as ttyUSB1", resolved);
    back = firstReading(0x5a, 10s, pokeUsb);
    check(back >= 0, "new name: readings resume without OPENCOM", fixed(back) + " ms");
    std::string text = traceSince(mark);
    check(text.find("back") != std::string::npos && text.find("/dev/ttyUSB1") != std::string::npos, "new name: the trace names ttyUSB1", lineWith(text, "is back"));
    check(descriptorsOf("/dev/ttyUSB").size() == 1 && descriptorsOf("/dev/ttyUSB1").size() == 1,
          "new name: only ttyUSB1 is held");
    timedClose("new name");
    unplugAndWait();
    unplugAndWait("ftdi2", "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TORMA2-if00-port0");
    const bool alone = plug();
    if (!alone || !realpath(kUsbById, resolved))
        resolved[0] = 0;
    check(std::string(resolved) == "/dev/ttyUSB0", "new name: alone again, the adapter is ttyUSB0", resolved);
}

// OPENCOM with `settings` tried every 200 ms for up to 12 s; a success is closed at once.
bool opensAgain(const std::string &settings, const std::string &where)
{
    const auto start = Clock::now();
    while (Clock::now() - start < 12s) {
        if (timedOpen(settings, where + " (settling)") == 1) {
            timedClose(where + " (settling)");
            return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// Makes sure COM2 can be opened again after a step of a sweep: a thread that a hung device
// call holds may keep it for the driver's timeout, and then OPENCOM gives 0.
bool settle(const std::string &where)
{
    if (!exists(kUsbById) && !plug())
        return false;
    return opensAgain(usbSettings, where);
}

// How far apart the unplugs of a sweep land, and how many there are.
struct StepPlan
{
    int stride = 1; // ms
    int steps = 0;
};

// A millisecond a step across `span`, at least 10 and at most `cap` steps.
StepPlan millisecondSteps(double span, int cap)
{
    return {1, std::clamp(int(span), 10, cap)};
}

// Steps as wide as needed to cover `span` in at most `cap` of them.
StepPlan coveringSteps(double span, int cap)
{
    const int stride = std::max(1, int(std::ceil(span / cap)));
    return {stride, int(span) / stride + 1};
}

// A device that the sweeps pull out in the middle of OPENCOM and of CLOSECOM: how its checks and
// figures are named, how its steps are laid out, how it is pulled and brought back.
struct SweptDevice
{
    std::string settings;
    std::string nodes;     // its device nodes' prefix, for a device open twice
    std::string plugged;   // its figures with no unplug: "of the FTDI adapter, plugged in"
    std::string name;      // before its figures, logs and call sites: "" or "cdc_acm "
    std::string check;     // before its checks: "" or "cdc_acm: "
    std::string itself;    // what opens again after the sweeps: "COM2", "the Uno"
    int openCap, closeCap; // at most this many steps, or this many at a millisecond each
    StepPlan (*plan)(double span, int cap);
    std::thread (*pullAfter)(int ms); // an unplug that lands `ms` from now; joined after the call
    void (*waitOut)();                // until the pulled device is gone
    bool (*settle)(const std::string &where); // in and opening again
};

// Unplugs swept across OPENCOM and across CLOSECOM: first how long the two calls take with the
// device plugged in, to know how far to sweep; past the end of each call, for an unplug lands a
// little after it was asked for. Every call within its bound, never the device open twice, and
// the device opens again afterwards.
void sweepUnplugs(const SweptDevice &device, bool bench)
{
    timedClose(device.name + "sweep");
    device.settle(device.name + "sweep");
    std::vector<double> opens, closes;
    for (int i = 0; i < 5; ++i) {
        double o = 0, c = 0;
        timedOpen(device.settings, device.name + "sweep baseline", &o);
        timedClose(device.name + "sweep baseline", &c);
        opens.push_back(o);
        closes.push_back(c);
    }
    say("figure OPENCOM " + device.plugged + ": " + spread(opens));
    say("figure CLOSECOM " + device.plugged + ": " + spread(closes));
    const StepPlan openPlan = device.plan(median(opens) * 1.3 + 5, device.openCap);
    const StepPlan closePlan = device.plan(median(closes) * 3 + 10, device.closeCap);
    const auto openDevices = [&] { return int(descriptorsOf(device.nodes).size()); };

    std::vector<double> o, c;
    std::string openText, closeText, stacks;
    int twice = 0, opened = 0;
    for (int i = 0; i < openPlan.steps; ++i) {
        const int d = i * openPlan.stride;
        std::thread puller = device.pullAfter(d);
        double took = 0;
        const int r = timedOpen(device.settings, device.name + "unplug " + std::to_string(d) + " ms into OPENCOM", &took);
        if (puller.joinable())
            puller.join();
        if (took > 1000 && stacks.empty())
            stacks = otherStacks();
        o.push_back(took);
        opened += r == 1;
        openText += " " + std::to_string(d) + ":" + fixed(took) + (r ? "+" : "");
        twice += openDevices() > 1;
        timedClose("after the " + device.name + "OPENCOM sweep step");
        device.waitOut();
        device.settle(device.name + "OPENCOM sweep");
        twice += openDevices() > 1;
    }
    for (int i = 0; i < closePlan.steps; ++i) {
        const int d = i * closePlan.stride;
        if (timedOpen(device.settings, "before the " + device.name + "CLOSECOM sweep step") != 1) {
            device.settle(device.name + "CLOSECOM sweep");
            continue;
        }
        RTS(1);
        DTR(1);
        std::this_thread::sleep_for(50ms);
        std::thread puller = device.pullAfter(d);
        double took = 0;
        timedClose(device.name + "unplug " + std::to_string(d) + " ms into CLOSECOM", &took);
        if (puller.joinable())
            puller.join();
        if (took > 500 && stacks.empty())
            stacks = otherStacks();
        c.push_back(took);
        closeText += " " + std::to_string(d) + ":" + fixed(took);
        device.waitOut();
        device.settle(device.name + "CLOSECOM sweep");
        twice += openDevices() > 1;
    }
    say("figure " + device.name + "OPENCOM across the unplug sweep (" + std::to_string(openPlan.stride) + " ms steps): " + spread(o));
    say("figure " + device.name + "CLOSECOM across the unplug sweep (" + std::to_string(closePlan.stride) + " ms steps): " + spread(c));
    say("log " + device.name + "OPENCOM sweep (delay ms:took ms, + opened):" + openText);
    say("log " + device.name + "CLOSECOM sweep (delay ms:took ms):" + closeText);
    if (!stacks.empty())
        say("log a thread in a hung device call: " + stacks.substr(0, 600));
    if (bench)
        return;
    const double worstOpen = o.empty() ? 0 : *std::max_element(o.begin(), o.end());
    const double worstClose = c.empty() ? 0 : *std::max_element(c.begin(), c.end());
    check(int(o.size()) == openPlan.steps && worstOpen <= kOpenBound.count(),
          device.check + "unplug swept across OPENCOM: every OPENCOM within 3 s",
          "worst " + fixed(worstOpen) + " ms over " + std::to_string(o.size()) + " steps, " + std::to_string(opened) + " opened");
    check(int(c.size()) == closePlan.steps && worstClose <= kCloseBound.count(),
          device.check + "unplug swept across CLOSECOM: every CLOSECOM within 0.5 s",
          "worst " + fixed(worstClose) + " ms over " + std::to_string(c.size()) + " steps");
    check(twice == 0, device.check + "no sweep step had the device open twice", std::to_string(twice) + " steps did");
    check(device.settle("after the " + device.name + "sweeps"), device.check + device.itself + " opens again after the sweeps");
}

// The FTDI adapter, a millisecond a step: QMP unplugs it `ms` after answering.
void checkSweeps(bool bench)
{
    sweepUnplugs({usbSettings, "/dev/ttyUSB", "of the FTDI adapter, plugged in", "", "", "COM2", 90, 30, millisecondSteps,
                  [](int ms) {
                      unplug("ftdi", std::chrono::microseconds(ms * 1000));
                      return std::thread();
                  },
                  [] { waitGone(kUsbById); }, settle},
                 bench);
}

// Five flaps within 2 s while reading, then readings resume.
void checkFlaps()
{
    if (timedOpen(usbSettings, "flaps") != 1) {
        check(false, "flaps: COM2 opens");
        return;
    }
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i) {
        unplug();
        std::this_thread::sleep_for(80ms);
        ask("plug ftdi usb TORMA1");
        std::this_thread::sleep_for(150ms);
        READBYTE();
    }
    // It may be out or in now; in, once udev has made its link again.
    waitFor([] { return exists(kUsbById); }, 10s);
    const double flapped = msSince(start);
    const double back = firstReading(0x5a, 10s, pokeUsb);
    check(flapped < 2000 && back >= 0, "five flaps within 2 s: readings resume",
          "flaps in " + fixed(flapped) + " ms, first reading " + fixed(back) + " ms after");
    check(descriptorsOf("/dev/ttyUSB").size() == 1, "five flaps: one descriptor of the adapter");
    timedClose("flaps");
}

// The guest's own Arduino Uno (2341:0043): a configfs gadget with one ACM function that init
// made, on dummy_hcd's UDC. Bound it is plugged in (ttyACM0 on the host side, ttyGS0 on the
// board's), unbound it is pulled out.
const char *const kUnoUdc = "/sys/kernel/config/usb_gadget/uno/UDC";
// Its /dev/serial/by-id link, as udev's 60-serial.rules names it from the strings init gave it.
const std::string unoLink = "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_TORMA3-if00";
int unoTty = -1;     // the board's end, ttyGS0, raw
GadgetLines unoLines;

bool bindUno() { return writeFile(kUnoUdc, "dummy_udc.0\n"); }
bool unbindUno() { return writeFile(kUnoUdc, "\n"); }

bool unoPresent() { return exists(unoLink.c_str()); }

// Plugged in, and waited for until udev made its by-id link.
bool plugUno()
{
    bindUno();
    return waitFor(unoPresent, 15s);
}

// Pulled out, and waited for until its node and link are gone.
bool unplugUnoAndWait()
{
    char node[PATH_MAX] = "";
    if (!realpath(unoLink.c_str(), node))
        node[0] = 0;
    unbindUno();
    return waitFor([&] { return !unoPresent() && (!node[0] || !exists(node)); }, 10s);
}

// The board's end, raw. u_serial hangs it up when the gadget is unbound: it is opened again
// then, and what is written until the next bind waits in its buffer.
bool openUnoTty()
{
    if (unoTty >= 0)
        close(unoTty);
    unoTty = open("/dev/ttyGS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (unoTty < 0 || tcgetattr(unoTty, &raw) != 0)
        return false;
    cfmakeraw(&raw);
    return tcsetattr(unoTty, TCSANOW, &raw) == 0;
}

void sendFromUno(const std::vector<unsigned char> &bytes)
{
    std::size_t done = 0;
    const auto deadline = Clock::now() + 2s;
    while (done < bytes.size() && Clock::now() < deadline) {
        const ssize_t n = write(unoTty, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno == EIO)
            openUnoTty();
        else
            std::this_thread::sleep_for(1ms);
    }
}

void pokeUno() { sendFromUno({0x5a, 0x5a}); }

// Makes sure the Uno is in and opens again, as settle() does for the FTDI adapter.
bool settleUno(const std::string &where)
{
    if (!unoPresent() && !plugUno())
        return false;
    return opensAgain(acmSettings, where);
}

// READBYTE every 10 ms for `span`: how long the calls took, how many gave a byte, and the CPU
// TORMA's threads took meanwhile (percent of one core).
struct IdleCalls
{
    std::vector<double> calls;
    int bytes = 0;
    double cpu = 0;
};

IdleCalls callWhileOut(std::chrono::milliseconds span)
{
    IdleCalls r;
    const double cpuBefore = libraryCpuMs();
    const auto start = Clock::now();
    while (Clock::now() - start < span) {
        const auto call = Clock::now();
        r.bytes += READBYTE() >= 0;
        r.calls.push_back(msSince(call));
        std::this_thread::sleep_for(10ms);
    }
    r.cpu = (libraryCpuMs() - cpuBefore) / msSince(start) * 100;
    return r;
}

void checkAcmNumbering(int com)
{
    const std::string out = run("/opt/torma/torma-ports 2>&1");
    const std::string row = rowOf(out, "COM" + std::to_string(com) + " ");
    check(row.find("/dev/ttyACM0 ") != std::string::npos && row.find("2341:0043") != std::string::npos
              && row.find("cdc_acm") != std::string::npos,
          "cdc_acm: torma-ports numbers the Uno COM" + std::to_string(com), row);
}

// Pulled out idle and while reading, rebound, cycled: as checkUnplugAndReplug on the FTDI.
void checkAcmUnplugs()
{
    if (timedOpen(acmSettings, "cdc_acm unplugs") != 1) {
        check(false, "cdc_acm unplugs: the Uno opens");
        return;
    }
    RTS(1);
    DTR(1);
    std::size_t mark = traceEnd();
    const bool out = unplugUnoAndWait();
    std::this_thread::sleep_for(200ms);
    IdleCalls idle = callWhileOut(3s);
    double slowest = *std::max_element(idle.calls.begin(), idle.calls.end());
    check(out && idle.bytes == 0 && slowest < 50, "cdc_acm unplugged idle: READBYTE gives -1 at once",
          "median " + fixed(median(idle.calls), 3) + " ms, slowest " + fixed(slowest, 2) + " ms of "
              + std::to_string(idle.calls.size()));
    check(idle.cpu < 2, "cdc_acm unplugged idle: no busy loop", fixed(idle.cpu, 2) + " % CPU over 3 s");
    std::string text = traceSince(mark);
    check(text.find("/dev/ttyACM0") != std::string::npos && text.find("lost") != std::string::npos,
          "cdc_acm unplugged: the trace says the board was lost", lineWith(text, "lost"));
    // Over 3 s out TORMA looked for the board about three times: it says once that it waits, and
    // never points at another port while it does.
    check(countOf(text, "waiting for it to come back") == 1 && text.find("torma-ports lists") == std::string::npos,
          "cdc_acm unplugged: the trace says once that TORMA waits for the board, and advises no other port",
          std::to_string(countOf(text, "waiting for it to come back")) + " waiting lines; "
              + lineWith(text, "torma-ports lists").substr(0, 200));

    mark = traceEnd();
    const auto bound = Clock::now();
    const bool in = plugUno();
    const double linked = msSince(bound);
    double back = firstReading(0x5a, 10s, pokeUno);
    say("figure cdc_acm bind to by-id link: " + fixed(linked) + " ms");
    check(in && back >= 0, "cdc_acm rebound: readings resume without OPENCOM", fixed(back) + " ms");
    text = traceSince(mark);
    check(text.find("back") != std::string::npos && text.find("/dev/ttyACM0") != std::string::npos,
          "cdc_acm rebound: the trace names the path it came back as", lineWith(text, "back"));

    // Out while reading: the board sends, READBYTE is called every 2 ms, and another thread
    // unbinds the gadget in the middle.
    while (READBYTE() >= 0) {
    }
    std::vector<double> during;
    int before = 0, after = 0;
    Clock::time_point gone{};
    std::thread puller([] {
        std::this_thread::sleep_for(300ms);
        unbindUno();
    });
    const auto start = Clock::now();
    auto nextPoke = start;
    while (Clock::now() - start < 1500ms) {
        if (gone == Clock::time_point{} && Clock::now() >= nextPoke) {
            pokeUno();
            nextPoke = Clock::now() + 20ms;
        }
        if (gone == Clock::time_point{} && Clock::now() - start > 300ms && !unoPresent())
            gone = Clock::now();
        const auto call = Clock::now();
        const int b = READBYTE();
        during.push_back(msSince(call));
        if (b >= 0)
            (gone != Clock::time_point{} && Clock::now() - gone > 200ms ? after : before) += 1;
        std::this_thread::sleep_for(2ms);
    }
    puller.join();
    idle = callWhileOut(2s);
    slowest = std::max(*std::max_element(during.begin(), during.end()), *std::max_element(idle.calls.begin(), idle.calls.end()));
    check(before > 0 && gone != Clock::time_point{} && after == 0 && idle.bytes == 0 && slowest < 50,
          "cdc_acm unplugged while reading: READBYTE gives -1 at once",
          std::to_string(before) + " bytes before, " + std::to_string(after + idle.bytes) + " after; slowest call "
              + fixed(slowest, 2) + " ms of " + std::to_string(during.size() + idle.calls.size()));
    check(idle.cpu < 2, "cdc_acm unplugged while reading: no busy loop after it", fixed(idle.cpu, 2) + " % CPU over 2 s");
    back = plugUno() ? firstReading(0x5a, 10s, pokeUno) : -1;
    check(back >= 0, "cdc_acm rebound after an unplug while reading: readings resume without OPENCOM", fixed(back) + " ms");

    // Ten cycles; what the process holds must not grow.
    const int fdsBefore = descriptorCount();
    const long threadsBefore = statusField("Threads:");
    std::vector<double> replugs;
    int resumed = 0;
    for (int i = 0; i < 10; ++i) {
        unplugUnoAndWait();
        const auto plugged = Clock::now();
        if (plugUno() && firstReading(0x5a, 10s, pokeUno) >= 0) {
            ++resumed;
            replugs.push_back(msSince(plugged));
        }
    }
    say("figure cdc_acm rebind to first reading: " + spread(replugs));
    check(resumed == 10, "cdc_acm: 10 unbind and rebind cycles resume without OPENCOM", std::to_string(resumed) + " of 10");
    check(descriptorCount() == fdsBefore && statusField("Threads:") == threadsBefore,
          "cdc_acm: 10 cycles leak no descriptor and no thread",
          "descriptors " + std::to_string(fdsBefore) + " -> " + std::to_string(descriptorCount()) + ", threads "
              + std::to_string(threadsBefore) + " -> " + std::to_string(statusField("Threads:")));
    timedClose("cdc_acm unplugs");
}

// Back under a new name: another program keeps the old ttyACM0 open while the board is out,
// so that cdc_acm gives it ttyACM1 when it is back.
void checkAcmNewName()
{
    if (timedOpen(acmSettings, "cdc_acm new name") != 1) {
        check(false, "cdc_acm new name: the Uno opens");
        return;
    }
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
        check(false, "cdc_acm new name: pipes for the other program");
        return;
    }
    const pid_t keeper = fork();
    if (keeper == 0) {
        close(ready[0]);
        close(release[1]);
        // Root may open a port in exclusive mode; this one only holds it.
        const int fd = open("/dev/ttyACM0", O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char answer = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] auto n = write(ready[1], &answer, 1);
        char c;
        n = read(release[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char answer = 0;
    const bool held = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);

    std::size_t mark = traceEnd();
    unplugUnoAndWait();
    const bool in = plugUno();
    char resolved[PATH_MAX] = "";
    if (!in || !realpath(unoLink.c_str(), resolved))
        resolved[0] = 0;
    check(held && std::string(resolved) == "/dev/ttyACM1",
          "cdc_acm new name: the board comes back as ttyACM1 while another program keeps ttyACM0",
          std::string(held ? "" : "the other program could not open ttyACM0; ") + resolved);
    const double back = firstReading(0x5a, 10s, pokeUno);
    check(back >= 0, "cdc_acm new name: readings resume without OPENCOM", fixed(back) + " ms");
    const std::string text = traceSince(mark);
    check(text.find("/dev/ttyACM1") != std::string::npos, "cdc_acm new name: the trace names ttyACM1",
          lineWith(text, "ttyACM1"));
    const auto ours = descriptorsOf("/dev/ttyACM");
    check(ours.size() == 1 && descriptorsOf("/dev/ttyACM1").size() == 1, "cdc_acm new name: only ttyACM1 is held",
          std::to_string(ours.size()) + " descriptors of ttyACM*");
    timedClose("cdc_acm new name");

    close(release[1]);
    waitpid(keeper, nullptr, 0);
    unplugUnoAndWait();
    const bool alone = plugUno();
    if (!alone || !realpath(unoLink.c_str(), resolved))
        resolved[0] = 0;
    check(std::string(resolved) == "/dev/ttyACM0", "cdc_acm new name: alone again, the board is ttyACM0", resolved);
}

// The Uno, in at most 24 and 12 steps: a rebind takes the emulated machine half a second. A
// hang-up between the open and the settings is a loss while opening, not a refusal.
void checkAcmSweeps()
{
    std::size_t mark = traceEnd();
    sweepUnplugs({acmSettings, "/dev/ttyACM", "of the Uno on cdc_acm, plugged in", "cdc_acm ", "cdc_acm: ", "the Uno", 24, 12,
                  coveringSteps,
                  [](int ms) {
                      return std::thread([ms] {
                          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                          unbindUno();
                      });
                  },
                  [] { unplugUnoAndWait(); }, settleUno},
                 false);
    const std::string swept = traceSince(mark);
    say("log cdc_acm sweeps' trace: " + std::to_string(countOf(swept, "\n")) + " lines");
    check(countOf(swept, "settings of") == 0, "cdc_acm: no unplug inside OPENCOM is traced as settings refused",
          lineWith(swept, "settings of").substr(0, 200));
}

void checkCdcAcm(int com)
{
    const bool boardEnd = openUnoTty();
    check(boardEnd, "cdc_acm: the board's end ttyGS0 opens raw", boardEnd ? "" : std::strerror(errno));
    check(unoLines.start(), "cdc_acm: the board's view of its lines is logged (dynamic debug of usb_f_acm)");
    const auto bound = Clock::now();
    const bool in = plugUno();
    char resolved[PATH_MAX] = "";
    if (!in || !realpath(unoLink.c_str(), resolved))
        resolved[0] = 0;
    check(std::string(resolved) == "/dev/ttyACM0", "cdc_acm: the Uno binds as ttyACM0 with a by-id link",
          unoLink + " -> " + resolved + " " + fixed(msSince(bound)) + " ms after the bind");
    if (!in)
        return;
    checkAcmNumbering(com);
    checkDriver(acmSettings, "/dev/ttyACM0", {sendFromUno, &unoLines}, "cdc_acm ttyACM0");
    checkAcmUnplugs();
    checkAcmNewName();
    checkAcmSweeps();
    unplugUnoAndWait();
}

} // namespace

int main(int argc, char *argv[])
{
    signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "checks";
    const bool bench = mode == "bench";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *option) {
            return arg.starts_with(option) ? std::optional<std::string>(arg.substr(std::strlen(option))) : std::nullopt;
        };
        if (auto v = value("--uart=")) {
            const auto colon = v->find(':');
            machine.uart = v->substr(0, colon);
            machine.uartType = colon == std::string::npos ? "" : v->substr(colon + 1);
        } else if (auto v = value("--console=")) {
            machine.console = *v;
        } else if (auto v = value("--phantoms=")) {
            std::istringstream names(*v);
            for (std::string name; std::getline(names, name, '+');)
                machine.phantoms.push_back(name);
        } else if (auto v = value("--pins=")) {
            machine.pins = *v;
        } else if (arg == "--ftdi") {
            machine.ftdi = true;
        } else if (arg == "--acm") {
            machine.acm = true;
        } else {
            say("log guest-checks: unknown option " + arg);
            return 2;
        }
    }
    if (mode != "checks" && mode != "bench") {
        say("log guest-checks: unknown mode " + mode);
        return 2;
    }
    if (machine.console.empty() || (machine.uart.empty() && !machine.ftdi && !machine.acm)) {
        say("log guest-checks: no ports given (--console= and one of --uart=, --ftdi, --acm)");
        return 2;
    }
    int com = 1;
    if (!machine.uart.empty())
        uartSettings = "COM" + std::to_string(com++) + ":9600,N,8,1";
    if (machine.ftdi)
        usbSettings = "COM" + std::to_string(com++) + ":9600,N,8,1";
    const int acmCom = com;
    acmSettings = "COM" + std::to_string(acmCom) + ":9600,N,8,1";

    const auto start = Clock::now();
    const std::size_t traceStart = traceEnd();
    if (!bench) {
        checkNumbering();
        if (!machine.uart.empty())
            checkDriver(uartSettings, ("/dev/" + machine.uart).c_str(), {[](const auto &b) { send("uart", b); }},
                        machine.uart);
        if (machine.ftdi)
            checkDriver(usbSettings, "/dev/ttyUSB0", {[](const auto &b) { send("usb", b); }}, "ftdi_sio ttyUSB0");
        // The Uno is bound only here, so that it never takes the FTDI adapter's number while that is out.
        if (machine.acm)
            checkCdcAcm(acmCom);
    }
    if (machine.ftdi) {
        checkUnplugAndReplug(bench);
        checkSweeps(bench);
    }
    if (!bench) {
        if (machine.ftdi) {
            checkFlaps();
            checkNoUartHintOnUsb(traceStart);
        }
        check(timings.worstOpen <= kOpenBound.count(), "every OPENCOM of the pass within 3 s",
              fixed(timings.worstOpen) + " ms at " + timings.worstOpenWhere);
        check(timings.worstClose <= kCloseBound.count(), "every CLOSECOM of the pass within 0.5 s",
              fixed(timings.worstClose) + " ms at " + timings.worstCloseWhere);
    }
    say("log guest checks took " + fixed(msSince(start) / 1000, 1) + " s");
    return failures == 0 ? 0 : 1;
}
