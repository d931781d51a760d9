// counter-board: the counter's own firmware on a simulated ATmega328P at 16 MHz (simavr). A
// square wave drives T1 (PD5), the chip counts it, and what its USART0 sends goes out on a
// pseudo-terminal, paced so that a simulated second takes a real second. As an Uno, the board
// resets when the port is opened and waits in its bootloader before the firmware starts.

#include "firmwarecheck.h"
#include "pacing.h"
#include "simtool.h"
#include "uartline.h"

#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace simtool;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kClock = 16'000'000;  // the board's crystal
constexpr long kLargestHz = 4'000'000;        // a square wave of up to a quarter of the clock
constexpr std::uint64_t kSlice = kClock / 200; // simulated between two looks at the wall clock: 5 ms
using BoardPacing = Pacing<kClock>;

constexpr const char *kHelp = R"(Usage: counter-board [OPTION]...
Runs the counter's firmware (counter.elf) on a simulated ATmega328P at 16 MHz. A square wave
drives its T1 pin (PD5, the board's D5); its USART0 is a pseudo-terminal. The first line on
stdout is the device to use; point Frequenz at it with TORMA_COM1 (or any TORMA_COM<n>):

  counter-board --link /tmp/com1 --hz 50 &
  TORMA_COM1=/tmp/com1 frequenz

The signal on D5 (one of them; the default is --sweep 0:90):
  --hz F              a square wave of F Hz (0 to 4000000)
  --sweep A:B[:S]     from A to B Hz and back in steps of S (default 1), one step a second

The board (--board):
  --board chip        the chip alone (the default): it runs from power-on, and nothing on the
                      port resets it
  --board uno         an Arduino Uno: each open of the port resets it (opening raises DTR,
                      which the board's capacitor turns into a reset pulse; closing drops DTR,
                      which resets nothing), and after a reset the chip starts up (65 ms),
                      its bootloader waits and ends in a watchdog reset, the chip starts up
                      again (65 ms) and only then the firmware runs: the first reading comes
                      2.63 s after the open. At power-on the firmware starts after 65 ms.
  --bootloader-ms MS  how long the Uno's bootloader waits (default 1500; 0 to 10000)
  --reset-in-byte N   press the reset button halfway through the N-th byte the chip sends
                      (from 1): after its start bit and four data bits, so that a 0x00 being
                      sent reaches the line as 0xf0
  SIGUSR1             presses the reset button; the port stays open

How:
  --firmware PATH     the firmware to run (default: the build's firmware/counter.elf)
  --link PATH         also make PATH a symbolic link to the device (of what is there
                      already, only a link to a pseudo-terminal is replaced)
  --seconds S         stop after S simulated seconds (default: run until stopped)
  --no-pace           run as fast as the simulation can instead of in real time
  --verbose           on stderr, every byte the chip sends with its cycle, each reset and
                      each byte it cut, and a summary
  --help              this text

It ends on SIGINT or SIGTERM.
)";

bool g_verbose = false;

// The firmware next to this program in the build tree: bin/counter-board, firmware/counter.elf.
std::string defaultFirmware()
{
    std::vector<char> self(4096);
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return "counter.elf";
    std::string path(self.data(), std::size_t(n));
    path.erase(path.rfind('/'));
    return path + "/../firmware/counter.elf";
}

// The firmware's bytes, read once from a regular file: a FIFO or a device is refused before it
// is opened (opening either may wait or have effects), and the file's size is bounded.
std::vector<unsigned char> readFirmware(const std::string &path)
{
    const std::string built = " (it is built with the program where gcc-avr and avr-libc are installed; or give "
                              "--firmware PATH)";
    struct stat before{};
    if (::stat(path.c_str(), &before) != 0)
        fail("no firmware at " + path + ": " + std::strerror(errno) + built);
    if (!S_ISREG(before.st_mode))
        fail(path + " is not a regular file (a firmware is an ELF file, such as counter.elf)");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail("no firmware at " + path + ": " + std::strerror(errno) + built);
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev
        || opened.st_ino != before.st_ino)
        fail(path + " changed while it was opened");
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read " + path + ": " + std::strerror(errno));
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > firmwarecheck::kLargestFile)
            fail(path + " is too large for a firmware (over "
                 + std::to_string(firmwarecheck::kLargestFile / 1024 / 1024) + " MiB)");
    }
    ::close(fd);
    return bytes;
}

// simavr's reader takes a path: it is given a copy in memory of exactly the bytes checked, so
// that the file cannot change in between.
std::string checkedCopy(const std::vector<unsigned char> &bytes)
{
    const int fd = memfd_create("counter-firmware", MFD_CLOEXEC);
    if (fd < 0)
        fail(std::string("cannot copy the firmware: ") + std::strerror(errno));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(std::string("cannot copy the firmware: ") + std::strerror(errno));
        done += std::size_t(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

// What elf_read_firmware allocated; the chip keeps copies of its own.
struct FirmwareDeleter
{
    void operator()(elf_firmware_t *elf) const
    {
        for (std::uint32_t i = 0; elf->symbol && i < elf->symbolcount; ++i)
            std::free(elf->symbol[i]);
        std::free(elf->symbol);
        std::free(elf->flash);
        std::free(elf->eeprom);
        std::free(elf->fuse);
        std::free(elf->lockbits);
        delete elf;
    }
};

void quietLogger(avr_t *, int level, const char *format, va_list arguments)
{
    // simavr's errors; its warnings with --verbose only (it warns of a timer's compare register
    // written before the timer runs, as every careful firmware does), never its trace.
    if (level <= (g_verbose ? LOG_WARNING : LOG_ERROR)) {
        std::fprintf(stderr, "%s: simavr: ", program);
        std::vfprintf(stderr, format, arguments);
    }
}

// The square wave on D5. Within each simulated second at F Hz it toggles the pin at the cycles
// floor(k * 16e6 / 2F), k = 0 .. 2F - 1, so that a second holds exactly F rising edges and the
// pin is low at each second's start, where the sweep takes its next step.
class SquareWave
{
public:
    SquareWave(avr_t *avr, avr_irq_t *pin, std::vector<long> steps)
        : m_avr(avr), m_pin(pin), m_steps(std::move(steps))
    {
        m_hz = std::uint64_t(m_steps[0]);
        m_step = 1 % m_steps.size();
    }

    // Drives the pin from the chip's cycle on: the signal went on while the chip was held in
    // reset, whose end cleared every cycle timer. A sweep keeps its steps on the board's clock.
    void resume()
    {
        const std::uint64_t now = m_avr->cycle;
        while (now >= m_secondStart + kClock) {
            m_secondStart += kClock;
            m_hz = std::uint64_t(m_steps[m_step]);
            m_step = (m_step + 1) % m_steps.size();
        }
        // Toggles before `now`: the k with floor(k * kClock / 2F) < d, that is k * kClock < d * 2F.
        const std::uint64_t d = now - m_secondStart;
        m_toggles = m_hz == 0 ? 0 : std::min(2 * m_hz, (d * 2 * m_hz + kClock - 1) / kClock);
        m_level = m_toggles % 2 == 1;
        avr_raise_irq(m_pin, m_level ? 1 : 0);
        avr_cycle_timer_register(m_avr, next() - now, &SquareWave::onEvent, this);
    }

private:
    static avr_cycle_count_t onEvent(avr_t *, avr_cycle_count_t when, void *self)
    {
        auto &wave = *static_cast<SquareWave *>(self);
        if (when >= wave.m_secondStart + kClock)
            wave.startSecond(wave.m_secondStart + kClock);
        if (wave.m_hz > 0 && when == wave.toggleCycle(wave.m_toggles))
            wave.toggle();
        return wave.next();
    }

    void startSecond(std::uint64_t start)
    {
        m_secondStart = start;
        m_hz = std::uint64_t(m_steps[m_step]);
        m_step = (m_step + 1) % m_steps.size();
        m_toggles = 0;
        if (m_hz > 0)
            toggle(); // k = 0, at the second's first cycle
    }

    void toggle()
    {
        m_level = !m_level;
        avr_raise_irq(m_pin, m_level ? 1 : 0);
        ++m_toggles;
    }

    std::uint64_t toggleCycle(std::uint64_t k) const { return m_secondStart + k * kClock / (2 * m_hz); }

    std::uint64_t next() const
    {
        if (m_hz > 0 && m_toggles < 2 * m_hz)
            return toggleCycle(m_toggles);
        return m_secondStart + kClock;
    }

    avr_t *m_avr;
    avr_irq_t *m_pin;
    std::vector<long> m_steps;
    std::size_t m_step = 0;
    std::uint64_t m_secondStart = 0;
    std::uint64_t m_hz = 0;
    std::uint64_t m_toggles = 0;
    bool m_level = false;
};

// What the chip's USART0 puts on the line, frame by frame, as a receiver gets it: each byte
// reaches the device once its stop bit is over, and a reset cuts the frame on the line.
class Line
{
public:
    Line(PtyDevice &device, avr_t *avr, bool verbose) : m_device(device), m_avr(avr), m_verbose(verbose) {}

    // Called with its frame's first cycle and its bit's length in cycles when the chip has sent
    // the byte with that number (from 1).
    void onNumberedByte(std::uint64_t number, void (*handler)(std::uint64_t start, std::uint64_t bit, void *),
                        void *context)
    {
        m_watchedByte = number;
        m_watchHandler = handler;
        m_watchContext = context;
    }

    static void onByte(avr_irq_t *, std::uint32_t value, void *self)
    {
        auto &line = *static_cast<Line *>(self);
        const auto byte = static_cast<std::uint8_t>(value);
        const std::uint64_t now = line.m_avr->cycle;
        const std::uint64_t start = std::max(now, line.m_freeAt);
        const std::uint64_t bit = line.bitCycles();
        line.m_frames.push_back({byte, start, bit});
        line.m_freeAt = start + uartline::kFrameBits * bit;
        ++line.m_bytes;
        if (line.m_verbose)
            std::fprintf(stderr, "%s: byte 0x%02x at cycle %llu\n", program, byte, static_cast<unsigned long long>(now));
        if (line.m_bytes == line.m_watchedByte && line.m_watchHandler)
            line.m_watchHandler(start, bit, line.m_watchContext);
    }

    // Passes on every frame over by `cycle`.
    void deliver(std::uint64_t cycle)
    {
        while (!m_frames.empty() && m_frames.front().start + uartline::kFrameBits * m_frames.front().bit <= cycle) {
            m_device.send(&m_frames.front().byte, 1);
            m_frames.pop_front();
        }
    }

    // The chip resets at `cycle`: its pin lets go of the line, which idles from then on. The
    // frame on the line reaches the device as the receiver takes it; what waited behind it in
    // the UART is gone.
    void cut(std::uint64_t cycle)
    {
        deliver(cycle);
        if (!m_frames.empty() && m_frames.front().start < cycle) {
            const Frame &frame = m_frames.front();
            const auto got = uartline::received(frame.byte, cycle - frame.start, frame.bit);
            if (got)
                m_device.send(&*got, 1);
            if (m_verbose) {
                if (got)
                    std::fprintf(stderr, "%s: byte 0x%02x cut by the reset: 0x%02x on the line\n", program, frame.byte, *got);
                else
                    std::fprintf(stderr, "%s: byte 0x%02x cut by the reset in its start bit: nothing on the line\n",
                                 program, frame.byte);
            }
            m_frames.pop_front();
        }
        for (const Frame &lost : m_frames)
            if (m_verbose)
                std::fprintf(stderr, "%s: byte 0x%02x lost in the reset before it was sent\n", program, lost.byte);
        m_frames.clear();
        m_freeAt = cycle;
    }

    std::uint64_t bytes() const { return m_bytes; }

private:
    struct Frame
    {
        std::uint8_t byte;
        std::uint64_t start; // its start bit's first cycle
        std::uint64_t bit;   // cycles a bit
    };

    // The ATmega328P's baud rate registers: UCSR0A (U2X0 halves the divisor) and UBRR0.
    std::uint64_t bitCycles() const
    {
        const std::uint64_t ubrr = m_avr->data[0xc4] | (std::uint64_t(m_avr->data[0xc5] & 0x0f) << 8);
        return (m_avr->data[0xc0] & 0x02 ? 8 : 16) * (ubrr + 1);
    }

    PtyDevice &m_device;
    avr_t *m_avr;
    bool m_verbose;
    std::deque<Frame> m_frames;
    std::uint64_t m_freeAt = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_watchedByte = 0;
    void (*m_watchHandler)(std::uint64_t, std::uint64_t, void *) = nullptr;
    void *m_watchContext = nullptr;
};

// The program's opens and closes of the device, as inotify reports them. A pseudo-terminal has
// no modem lines; a real port raises DTR (and RTS) at its first open and drops them at its last
// close, so the opens are what the board sees of DTR here: DTR rises when the device goes from
// closed to open. (TORMA's DTR(1) after the open finds it raised already.)
class OpenWatch
{
public:
    explicit OpenWatch(const std::string &path)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 || inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0)
            fail("cannot watch " + path + " for opens: " + std::strerror(errno));
    }
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    int fd() const { return m_fd; }

    // Takes the events so far: true when DTR rose among them.
    bool rose()
    {
        bool rose = false;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(m_fd, events, sizeof events)) > 0;) {
            for (const char *at = events; at < events + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->mask & IN_OPEN)
                    rose = m_opened++ == 0 || rose;
                if ((event->mask & IN_CLOSE) && m_opened > 0)
                    --m_opened;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return rose;
    }

private:
    int m_fd = -1;
    long m_opened = 0; // open descriptions of the device
};

// Set by SIGUSR1: the reset button.
volatile std::sig_atomic_t g_resetPressed = 0;

// The board around the chip: what resets it, and how long it takes from a reset to the firmware.
struct BoardKind
{
    bool resetsOnOpen = false;
    std::uint64_t startUp = 0;     // cycles from the end of a reset to the first instruction
    std::uint64_t bootloader = 0;  // cycles the bootloader waits after an external reset
};

// 65 ms: the Uno's fuses (a full-swing crystal, the slowest start-up) add this to every reset.
constexpr std::uint64_t kUnoStartUp = kClock * 65 / 1000;

// The chip held in reset, or running its firmware. While held, its cycles pass without it: no
// instruction runs and no timer fires, and its release starts the firmware afresh at address 0.
class Board
{
public:
    Board(avr_t *avr, BoardKind kind, Line &line, SquareWave &wave, std::uint32_t uartFlags, bool verbose)
        : m_avr(avr), m_kind(kind), m_line(line), m_wave(wave), m_uartFlags(uartFlags), m_verbose(verbose)
    {
        // At power-on the bootloader starts the firmware at once: it waits only after a reset
        // from the reset pin.
        m_heldUntil = kind.startUp;
    }

    bool held() const { return m_heldUntil.has_value(); }
    std::uint64_t heldUntil() const { return *m_heldUntil; }
    const BoardKind &kind() const { return m_kind; }

    // A reset from the reset pin at `cycle` (not before the chip's own cycle: a frame cut then is
    // cut where the chip is).
    // `behind`: how far the simulation is behind the wall clock when a reset from outside (an
    // open, the button) is seen; the hold is that much longer, so that the firmware starts as
    // long after the outside event as on a real board, also when the simulation then catches up.
    void reset(std::uint64_t cycle, const char *why, std::uint64_t behind = 0)
    {
        m_line.cut(cycle);
        const std::uint64_t hold = m_kind.bootloader == 0 ? m_kind.startUp : 2 * m_kind.startUp + m_kind.bootloader;
        m_heldUntil = std::max(cycle, m_avr->cycle) + hold + behind;
        if (m_verbose)
            std::fprintf(stderr,
                         "%s: reset (%s) at cycle %llu, %llu cycles behind the wall clock; "
                         "the firmware starts at cycle %llu\n",
                         program, why, static_cast<unsigned long long>(cycle), static_cast<unsigned long long>(behind),
                         static_cast<unsigned long long>(*m_heldUntil));
    }

    // The end of the hold: the chip as after a reset, at the cycle it ends.
    void release()
    {
        const std::uint64_t now = *m_heldUntil;
        avr_reset(m_avr); // clears the registers and every cycle timer; may set the cycle to 0
        m_avr->cycle = now;
        std::uint32_t flags = m_uartFlags;
        avr_ioctl(m_avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
        m_wave.resume();
        m_heldUntil.reset();
        if (m_watchedReset)
            avr_cycle_timer_register(m_avr, *m_watchedReset > now ? *m_watchedReset - now : 0, &Board::onWatchedReset, this);
    }

    // Presses the reset button at `cycle`, which the simulation has not reached yet.
    static void pressAt(std::uint64_t cycle, void *self)
    {
        auto &board = *static_cast<Board *>(self);
        board.m_watchedReset = cycle;
        avr_cycle_timer_register(board.m_avr, cycle - board.m_avr->cycle, &Board::onWatchedReset, self);
    }

    // The pressed button's cycle, once the chip has reached it.
    std::optional<std::uint64_t> dueReset() const
    {
        return m_watchedReset && m_avr->cycle >= *m_watchedReset ? m_watchedReset : std::nullopt;
    }
    void clearDueReset() { m_watchedReset.reset(); }

private:
    // Stops the chip's run at the button's cycle; the reset itself is the loop's.
    static avr_cycle_count_t onWatchedReset(avr_t *, avr_cycle_count_t, void *) { return 0; }

    avr_t *m_avr;
    BoardKind m_kind;
    Line &m_line;
    SquareWave &m_wave;
    std::uint32_t m_uartFlags;
    bool m_verbose;
    std::optional<std::uint64_t> m_heldUntil;
    std::optional<std::uint64_t> m_watchedReset;
};

// Sleeping is ours to pace: simavr's own sleep would wait on every idle stretch of the chip.
void noSleep(avr_t *, avr_cycle_count_t) {}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    program = "counter-board";
    std::vector<long> steps;
    std::string firmware = defaultFirmware();
    std::string link;
    long seconds = 0;
    bool pace = true;
    bool verbose = false;
    bool uno = false;
    long bootloaderMs = 1500;
    long resetInByte = 0;

    parseOptions(argc, argv, kHelp, [&](std::string_view option, auto &value) {
        if (option == "--hz") {
            steps = {number(value(), 0, kLargestHz, "--hz")};
        } else if (option == "--sweep") {
            steps = sweepArgument(value(), kLargestHz);
        } else if (option == "--firmware") {
            firmware = value();
        } else if (option == "--link") {
            link = value();
        } else if (option == "--seconds") {
            seconds = number(value(), 1, 1'000'000'000, "--seconds");
        } else if (option == "--board") {
            const std::string_view board = value();
            if (board != "chip" && board != "uno")
                fail("bad --board (chip or uno): " + std::string(board));
            uno = board == "uno";
        } else if (option == "--bootloader-ms") {
            bootloaderMs = number(value(), 0, 10'000, "--bootloader-ms");
        } else if (option == "--reset-in-byte") {
            resetInByte = number(value(), 1, 1'000'000'000, "--reset-in-byte");
        } else if (option == "--no-pace") {
            pace = false;
        } else if (option == "--verbose") {
            verbose = g_verbose = true;
        } else {
            return false;
        }
        return true;
    });
    if (steps.empty())
        steps = sweep(0, 90, 1);

    const std::vector<unsigned char> bytes = readFirmware(firmware);
    if (const std::string fault = firmwarecheck::fault(bytes); !fault.empty())
        fail(firmware + " is not an AVR firmware (an ELF file built for the AVR, such as counter.elf): " + fault);

    avr_global_logger_set(quietLogger);
    std::unique_ptr<elf_firmware_t, FirmwareDeleter> elf(new elf_firmware_t{});
    if (elf_read_firmware(checkedCopy(bytes).c_str(), elf.get()) != 0 || elf->flashsize == 0)
        fail(firmware + " is not an AVR firmware (an ELF file built for the AVR, such as counter.elf)");
    // simavr has no call that frees a chip and what hangs from it: it lives as long as the
    // process, reachable from here to the end.
    static avr_t *const avr = avr_make_mcu_by_name("atmega328p");
    if (!avr || avr_init(avr) != 0)
        fail("simavr cannot make an ATmega328P");
    elf->frequency = kClock;
    avr_load_firmware(avr, elf.get());
    avr->frequency = kClock;
    avr->sleep = noSleep;

    // The UART's own console copy of every byte would go to stdout, which carries only the
    // device's path.
    std::uint32_t uartFlags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &uartFlags);
    uartFlags &= ~std::uint32_t(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &uartFlags);

    stopOnSignals();
    struct sigaction button{};
    button.sa_handler = [](int) { g_resetPressed = 1; };
    sigemptyset(&button.sa_mask);
    sigaction(SIGUSR1, &button, nullptr);

    // The watch is set before the device's path is known outside, so that the program's first
    // open is seen too, however soon it comes.
    PtyDevice device(link);
    std::optional<OpenWatch> opens;
    device.plug([&](const std::string &path) { opens.emplace(path); });

    Line line(device, avr, verbose);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), Line::onByte, &line);
    SquareWave wave(avr, avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('D'), 5), steps);
    BoardKind kind;
    if (uno)
        kind = {true, kUnoStartUp, std::uint64_t(bootloaderMs) * kClock / 1000};
    Board board(avr, kind, line, wave, uartFlags, verbose);
    if (resetInByte > 0) {
        // After the start bit and four data bits: the middle of the frame.
        line.onNumberedByte(std::uint64_t(resetInByte), [](std::uint64_t start, std::uint64_t bit, void *self) {
            Board::pressAt(start + 5 * bit, self);
        }, &board);
    }

    // What came from outside since the last look: an open of the port, the button.
    const auto start = Clock::now();
    auto behind = [&]() -> std::uint64_t {
        const std::uint64_t wall = BoardPacing::cyclesIn(Clock::now() - start);
        return pace && wall > avr->cycle ? wall - avr->cycle : 0;
    };
    auto look = [&] {
        if (opens->rose() && board.kind().resetsOnOpen)
            board.reset(avr->cycle, "the port was opened", behind());
        if (g_resetPressed) {
            g_resetPressed = 0;
            board.reset(avr->cycle, "the reset button", behind());
        }
    };

    const double cpuAtStart = cpuSeconds();
    const std::uint64_t end = seconds > 0 ? std::uint64_t(seconds) * kClock : UINT64_MAX;
    int state = cpu_Running;
    while (!stopRequested && avr->cycle < end) {
        const std::uint64_t sliceEnd = std::min(end, avr->cycle + kSlice);
        while (avr->cycle < sliceEnd) {
            if (board.held()) {
                if (board.heldUntil() > sliceEnd) {
                    avr->cycle = sliceEnd;
                    break;
                }
                board.release();
                continue;
            }
            state = avr_run(avr);
            if (const auto pressed = board.dueReset()) {
                board.clearDueReset();
                board.reset(*pressed, "the reset button, in a byte");
            }
            line.deliver(avr->cycle);
            if (state == cpu_Done || state == cpu_Crashed)
                break;
        }
        if (state == cpu_Done || state == cpu_Crashed) {
            std::fprintf(stderr, "%s: the firmware stopped (%s) at cycle %llu\n", program,
                         state == cpu_Done ? "it sleeps with interrupts off" : "crashed",
                         static_cast<unsigned long long>(avr->cycle));
            return 1;
        }
        // Ahead of the wall clock: wait, draining what the program's side writes meanwhile, and
        // woken by an open of the port.
        for (auto wait = BoardPacing::wait(avr->cycle, Clock::now() - start); pace && wait.count() > 0 && !stopRequested;
             wait = BoardPacing::wait(avr->cycle, Clock::now() - start)) {
            // While no program has the port open, the master reports a hang-up at once: only
            // the watch is waited on then.
            pollfd p[2] = {{opens->fd(), POLLIN, 0}, {device.hungUp() ? -1 : device.fd(), POLLIN, 0}};
            poll(p, 2, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            device.drain();
            look();
        }
        // Every slice, also unpaced and on a machine too slow to keep up with the chip's clock.
        device.drain();
        look();
    }

    if (verbose) {
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double simulated = double(avr->cycle) / double(kClock);
        std::fprintf(stderr, "%s: %.3f s simulated in %.3f s (%.1f simulated MHz a second), %.3f s CPU, %llu bytes sent\n",
                     program, simulated, wall, simulated * double(kClock) / 1e6 / wall,
                     cpuSeconds() - cpuAtStart, static_cast<unsigned long long>(line.bytes()));
    }
    avr_terminate(avr);
    return 0;
}
