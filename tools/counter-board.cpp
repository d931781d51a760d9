// counter-board: the counter's own firmware on a simulated ATmega328P at 16 MHz (simavr). A
// square wave drives T1 (PD5), the chip counts it, and what its USART0 sends goes out on a
// pseudo-terminal, paced so that a simulated second takes a real second.

#include "firmwarecheck.h"
#include "pacing.h"
#include "simtool.h"

#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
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

How:
  --firmware PATH     the firmware to run (default: the build's firmware/counter.elf)
  --link PATH         also make PATH a symbolic link to the device (of what is there
                      already, only a link to a pseudo-terminal is replaced)
  --seconds S         stop after S simulated seconds (default: run until stopped)
  --no-pace           run as fast as the simulation can instead of in real time
  --verbose           on stderr, every byte the chip sends with its cycle, and a summary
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
        startSecond(0);
        avr_cycle_timer_register(m_avr, next() - m_avr->cycle, &SquareWave::onEvent, this);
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

struct Uart
{
    Device *device = nullptr;
    avr_t *avr = nullptr;
    bool verbose = false;
    std::uint64_t bytes = 0;

    static void onByte(avr_irq_t *, std::uint32_t value, void *self)
    {
        auto &uart = *static_cast<Uart *>(self);
        const unsigned char byte = static_cast<unsigned char>(value);
        uart.device->send(&byte, 1);
        ++uart.bytes;
        if (uart.verbose)
            std::fprintf(stderr, "%s: byte 0x%02x at cycle %llu\n", program, byte,
                         static_cast<unsigned long long>(uart.avr->cycle));
    }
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
    avr_t *avr = avr_make_mcu_by_name("atmega328p");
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

    Device device(link);
    device.plug();

    Uart uart{&device, avr, verbose};
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), Uart::onByte, &uart);
    SquareWave wave(avr, avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('D'), 5), steps);

    const auto start = Clock::now();
    const double cpuAtStart = cpuSeconds();
    const std::uint64_t end = seconds > 0 ? std::uint64_t(seconds) * kClock : UINT64_MAX;
    int state = cpu_Running;
    while (!stopRequested && avr->cycle < end) {
        const std::uint64_t sliceEnd = std::min(end, avr->cycle + kSlice);
        while (avr->cycle < sliceEnd) {
            state = avr_run(avr);
            if (state == cpu_Done || state == cpu_Crashed)
                break;
        }
        if (state == cpu_Done || state == cpu_Crashed) {
            std::fprintf(stderr, "%s: the firmware stopped (%s) at cycle %llu\n", program,
                         state == cpu_Done ? "it sleeps with interrupts off" : "crashed",
                         static_cast<unsigned long long>(avr->cycle));
            return 1;
        }
        // Ahead of the wall clock: wait, draining what the program's side writes meanwhile.
        for (auto wait = BoardPacing::wait(avr->cycle, Clock::now() - start); pace && wait.count() > 0 && !stopRequested;
             wait = BoardPacing::wait(avr->cycle, Clock::now() - start)) {
            pollfd p{device.fd(), POLLIN, 0};
            poll(&p, 1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            device.drain();
        }
        if (!pace)
            device.drain();
    }

    if (verbose) {
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double simulated = double(avr->cycle) / double(kClock);
        std::fprintf(stderr, "%s: %.3f s simulated in %.3f s (%.1f simulated MHz a second), %.3f s CPU, %llu bytes sent\n",
                     program, simulated, wall, simulated * double(kClock) / 1e6 / wall,
                     cpuSeconds() - cpuAtStart, static_cast<unsigned long long>(uart.bytes));
    }
    avr_terminate(avr);
    return 0;
}
