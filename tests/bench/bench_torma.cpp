// Prints TORMA's figures on this machine through its five entry points: READBYTE with nothing
// and with a reading waiting, READBYTE while a lost device's reopen is slow, and the age of the
// reading a tick shows at several counter periods. Not a test: it asserts nothing and is run by
// scripts/bench.sh (which slows the reopen down with slow_open.so).
#include "pty.h"
#include "torma.h"

#include <QtCore>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The same 1014 ms at which plainwindow.cpp starts its timer. Against counter periods of 250, 500
// and 1000 ms it leaves a remainder of 14 ms, so each tick lands a little later in the counter's
// period than the one before.
constexpr auto kTick = 1014ms;

double microseconds(Clock::duration d)
{
    // Goes through nanoseconds so that the fraction survives: 1234 ns gives 1.234.
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1000;
}

template <typename F>
Clock::duration timed(F f)
{
    const auto start = Clock::now();
    f();
    return Clock::now() - start;
}

// Numbered readings every `period` to a pseudo-terminal, each with the time it was sent.
class Counter
{
public:
    // The thread starts in the initializer list and uses the flag, the mutex and the map, so
    // m_thread must stay the last member declared. The pseudo-terminal is held by reference and
    // must outlive the Counter.
    Counter(const PseudoTerminal &pty, std::chrono::milliseconds period)
        : m_thread([this, &pty, period] {
            auto next = Clock::now();
            for (int n = 0x0101; !m_stop; n = n == 0xfefe ? 0x0101 : n + 1) {
                {
                    std::lock_guard lock(m_mutex);
                    // Noted before the bytes go out, so that whoever reads a number finds its time
                    // already in the map.
                    m_sentAt[n] = Clock::now();
                }
                const char bytes[2] = {char(n >> 8), char(n & 0xff)};
                pty.send(QByteArray(bytes, 2));
                // Counts on from the previous due time and not from now, so that the time spent
                // sending does not add up to drift.
                next += period;
                std::this_thread::sleep_until(next);
            }
        })
    {
    }
    ~Counter()
    {
        // The loop looks at the flag only after its sleep, so the join can take up to one period.
        m_stop = true;
        m_thread.join();
    }
    std::optional<Clock::time_point> sentAt(int n)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_sentAt.find(n);
        return it == m_sentAt.end() ? std::nullopt : std::optional(it->second);
    }

private:
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::map<int, Clock::time_point> m_sentAt;
    std::thread m_thread;
};

void readingWaiting()
{
    PseudoTerminal pty;
    pty.becomePort(1);
    if (!pty.valid() || OPENCOM("COM1:9600,N,8,1") == 0)
        return;
    Clock::duration idle{};
    constexpr int kIdle = 100000;
    for (int i = 0; i < kIdle; ++i)
        idle += timed([] { READBYTE(); });
    std::printf("READBYTE, nothing waiting:                   %.2f us (mean of %d)\n", microseconds(idle) / kIdle, kIdle);

    Clock::duration waiting{}, longest{};
    constexpr int kReadings = 50;
    for (int i = 0; i < kReadings; ++i) {
        pty.send(QByteArray("\x01\x02", 2));
        std::this_thread::sleep_for(120ms); // the reading is over and the next call begins a tick
        const auto first = timed([] { READBYTE(); });
        // Takes the reading's second byte, untimed, so that the next round starts on a new
        // reading.
        READBYTE();
        waiting += first;
        longest = std::max(longest, first);
    }
    std::printf("READBYTE, a reading waiting (first call):    %.2f us (mean of %d, longest %.1f us)\n",
                microseconds(waiting) / kReadings, kReadings, microseconds(longest));
    CLOSECOM();
}

void slowReopen(const QString &counterSim, const QString &link)
{
    // Affects the printed label alone; the slowing itself is set up outside this program.
    const bool slowed = qEnvironmentVariable("SLOW_OPEN_PATH") == link;
    QProcess sim;
    sim.start(counterSim, {"--hex", "01 02", "--period-ms", "100", "--unplug-after", "1", "--replug-after", "1",
                           "--link", link});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return;
    // Must be set before OPENCOM, so that COM1 leads to the simulator's link.
    qputenv("TORMA_COM1", link.toLocal8Bit());
    if (OPENCOM("COM1:9600,N,8,1") == 0)
        return;
    // A tick's pair of calls every 50 ms through loss, reopen and the readings after it.
    Clock::duration longest{};
    int calls = 0;
    bool back = false;
    const auto start = Clock::now();
    bool gone = false;
    while (Clock::now() - start < 8s) {
        for (int i = 0; i < 2; ++i) {
            int b = -1;
            longest = std::max(longest, timed([&] { b = READBYTE(); }));
            ++calls;
            gone = gone || !QFileInfo::exists(link);
            // Bytes count as a return only once the link has been seen missing; those read before
            // the loss do not.
            back = back || (gone && b >= 0);
        }
        std::this_thread::sleep_for(50ms);
    }
    std::printf("READBYTE while the device is reopened%s: longest %.1f us (of %d calls; readings %s after it)\n",
                slowed ? " slowly (open held 2 s)" : " (open not slowed)", microseconds(longest), calls,
                back ? "came back" : "did not come back");
    CLOSECOM();
    sim.terminate();
    sim.waitForFinished(5000);
    qunsetenv("TORMA_COM1");
}

void ageOfShownReading(std::chrono::milliseconds period, int ticks)
{
    PseudoTerminal pty;
    pty.becomePort(1);
    if (!pty.valid() || OPENCOM("COM1:9600,N,8,1") == 0)
        return;
    Counter counter(pty, period);
    std::vector<long long> ages;
    // Both bytes outlive a tick: when READBYTE gives nothing, the old value stays shown and its
    // age grows.
    int high = 0, low = 0;
    auto next = Clock::now() + kTick;
    for (int tick = 0; tick < ticks; ++tick) {
        std::this_thread::sleep_until(next);
        next += kTick;
        const auto now = Clock::now();
        if (const int b = READBYTE(); b > -1)
            high = b;
        if (const int b = READBYTE(); b > -1)
            low = b;
        // Reading 0x0105 arrives as 1 and 5 and is looked up as 261. With the bytes swapped the
        // number would be 0x0501, which so short a run never sends, so the lookup finds nothing.
        if (const auto sent = counter.sentAt(high * 256 + low))
            ages.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - *sent).count());
        else
            ages.push_back(-1); // no reading that was sent: mispaired
    }
    // Sorting brings any -1 to the front, where the printout looks for it. front() needs at least
    // one tick; for 8 ticks the median is ages[4], the upper of the middle two.
    std::sort(ages.begin(), ages.end());
    std::printf("age of the reading shown, counter every %4lld ms: %lld to %lld ms (median %lld; %d ticks%s)\n",
                static_cast<long long>(period.count()), ages.front(), ages.back(), ages[ages.size() / 2], ticks,
                ages.front() < 0 ? ", some mispaired" : "");
    CLOSECOM();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    readingWaiting();
    QTemporaryDir dir;
    QString counterSim = qEnvironmentVariable("COUNTER_SIM");
    if (counterSim.isEmpty())
        counterSim = QCoreApplication::applicationDirPath() + "/../bin/counter-sim";
    // For the "slowly" label, the path given here must equal SLOW_OPEN_PATH exactly.
    const QString link = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath("com1");
    slowReopen(counterSim, link);
    for (auto period : {250ms, 500ms, 1000ms})
        ageOfShownReading(period, 8);
    return 0;
}
