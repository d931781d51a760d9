// Readings stay whole and current through TORMA, and a lost line comes back: real
// pseudo-terminals and real time, the test playing the counter. The exact boundaries of bursts
// and groups are tst_bursts' tables; here every margin is wide enough for a busy machine, whose
// threads may wake tens of milliseconds late.
#include "countersim.h"
#include "pty.h"
#include "torma.h"

#include <QtTest>

#include <termios.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTick = 1014ms;
// A line whose bursts end after 100 ms of quiet (three characters at 300 baud), far more than a
// busy machine's scheduler delays a thread: bytes sent a few milliseconds apart stay one burst,
// bytes sent several gaps apart never do.
const char *const kSlowLine = "COM1:300,N,8,1";
constexpr auto kSlowGap = 100ms;

QByteArray reading(int value)
{
    return QByteArray(1, char(value >> 8)) + char(value & 0xff);
}

// One tick of the program: two calls, paired as high and low byte.
int tickValue(const std::function<int()> &readByte)
{
    const int high = readByte();
    const int low = readByte();
    return high < 0 || low < 0 ? -1 : high * 256 + low;
}

// A counter that sends numbered readings at a fixed rate to one or more pseudo-terminals
// and remembers when it sent each.
class NumberedCounter
{
public:
    NumberedCounter(std::vector<const PseudoTerminal *> ptys, std::chrono::milliseconds period)
        : m_thread([this, ptys, period] {
            auto next = Clock::now();
            for (int n = kFirst; !m_stop; ++n) {
                {
                    std::lock_guard lock(m_mutex);
                    m_sentAt[n] = Clock::now();
                }
                for (const auto *pty : ptys)
                    pty->send(reading(n));
                next += period;
                std::this_thread::sleep_until(next);
            }
        })
    {
    }
    ~NumberedCounter()
    {
        m_stop = true;
        m_thread.join();
    }
    // How long before `at` the reading `n` was sent, or -1 ms when it never was.
    std::chrono::milliseconds age(int n, Clock::time_point at)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_sentAt.find(n);
        if (it == m_sentAt.end())
            return -1ms;
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - it->second);
    }
    static constexpr int kFirst = 0x1234;

private:
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::map<int, Clock::time_point> m_sentAt;
    std::thread m_thread;
};

// What the program got before: one byte per call, in order, however old.
int naiveRead(int fd)
{
    unsigned char b = 0;
    return ::read(fd, &b, 1) == 1 ? b : -1;
}

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

class TestTormaTiming : public QObject
{
    Q_OBJECT
private slots:
    void init() { CLOSECOM(); }
    void cleanup()
    {
        CLOSECOM();
        qunsetenv("TORMA_COM1");
    }

    void keepsReadingWholeAcrossTick()
    {
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        pty.becomePort(1);
        QVERIFY(OPENCOM(kSlowLine) != 0);
        for (int i = 0; i < 30; ++i) {
            const int value = 0x0100 + i * 7;
            const auto lowAfter = std::chrono::milliseconds(1 + i % 15);
            QVERIFY(pty.send(reading(value).left(1)));
            // The low byte comes 1 to 15 ms after the tick has started.
            std::thread low([&] {
                std::this_thread::sleep_for(lowAfter);
                pty.send(reading(value).mid(1));
            });
            const int high = READBYTE();
            const int lowByte = READBYTE();
            low.join();
            // A reading still arriving is left whole for the next tick.
            QVERIFY2((high < 0 && lowByte < 0) || high * 256 + lowByte == value,
                     qPrintable(QString("low byte %1 ms late: %2 %3").arg(lowAfter.count()).arg(high).arg(lowByte)));
            std::this_thread::sleep_for(kSlowGap + 150ms); // the reading is over; the next tick is a new group
            if (high < 0)
                QCOMPARE(tickValue(READBYTE), value);
        }
    }

    void showsCurrentReadings_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::newRow("counter every 250 ms") << 250;
        QTest::newRow("counter every 1000 ms") << 1000;
    }
    void showsCurrentReadings()
    {
        QFETCH(int, periodMs);
        PseudoTerminal pty, plain;
        QVERIFY(pty.valid() && plain.valid());
        pty.becomePort(1);
        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        // The same readings also go to a line read one byte per call, as before.
        const int plainFd = ::open(plain.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(plainFd >= 0);
        termios raw{};
        tcgetattr(plainFd, &raw);
        cfmakeraw(&raw);
        tcsetattr(plainFd, TCSANOW, &raw);

        NumberedCounter counter({&pty, &plain}, std::chrono::milliseconds(periodMs));
        // The ticks fall 300 ms after the counter's readings, so that a reading sent late is
        // still over by the tick that follows it.
        std::this_thread::sleep_for(300ms);
        QString figures;
        long long plainAge = 0;
        auto next = Clock::now();
        Clock::time_point previousTick;
        for (int tick = 0; tick <= 12; ++tick) {
            std::this_thread::sleep_until(next);
            const auto tickStart = std::exchange(previousTick, Clock::now());
            next += kTick;
            const int value = tickValue(READBYTE);
            const int plainValue = tickValue([&] { return naiveRead(plainFd); });
            if (tick == 0)
                continue; // the first interval starts here
            const auto now = previousTick;
            const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(now - tickStart);
            const auto age = counter.age(value, now);
            plainAge = counter.age(plainValue, now).count();
            figures += QString(" %1/%2").arg(age.count()).arg(plainAge);
            QVERIFY2(age >= 0ms, qPrintable(QString("tick %1: %2 is no reading that was sent").arg(tick).arg(value)));
            // Sent since the previous tick, however late the scheduler woke this one.
            QVERIFY2(age <= interval, qPrintable(QString("tick %1: reading %2 ms old after a %3 ms tick")
                                                     .arg(tick).arg(age.count()).arg(interval.count())));
        }
        qInfo("age in ms of the shown reading at each tick, with the burst policy / one byte per call:%s",
              qPrintable(figures));
        if (periodMs == 250)
            QVERIFY2(plainAge > 5000, "the plain reader was expected to fall behind");
        ::close(plainFd);
    }

    void healsAfterStrayByte_data()
    {
        QTest::addColumn<int>("strayAheadMs");
        QTest::addColumn<int>("firstTick");
        // A burst of its own is older than the reading and dropped; within the reading's
        // burst it makes an odd count, and the tick gets nothing: that reading is lost.
        QTest::newRow("stray byte well before the reading") << int((3 * kSlowGap).count()) << 0x0203;
        QTest::newRow("stray byte in the reading's burst") << 0 << -1;
    }
    void healsAfterStrayByte()
    {
        QFETCH(int, strayAheadMs);
        QFETCH(int, firstTick);
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        pty.becomePort(1);
        QVERIFY(OPENCOM(kSlowLine) != 0);
        QVERIFY(pty.send(QByteArray(1, '\x55')));
        std::this_thread::sleep_for(std::chrono::milliseconds(strayAheadMs));
        QVERIFY(pty.send(reading(0x0203)));
        std::this_thread::sleep_for(3 * kSlowGap); // the burst is over
        QCOMPARE(tickValue(READBYTE), firstTick);
        for (int value : {0x0304, 0x0405}) {
            std::this_thread::sleep_for(200ms);
            QVERIFY(pty.send(reading(value)));
            std::this_thread::sleep_for(3 * kSlowGap);
            QCOMPARE(tickValue(READBYTE), value);
        }
    }

    void boundsCallsDuringFlood_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("pauseUs");
        QTest::newRow("as fast as the pseudo-terminal takes it") << 512 << 100;
        QTest::newRow("a 9600 baud line that never rests") << 1 << 1000;
    }
    void boundsCallsDuringFlood()
    {
        QFETCH(int, chunk);
        QFETCH(int, pauseUs);
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        pty.becomePort(1);
        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        std::atomic<bool> stop = false;
        std::thread flood([&] {
            const QByteArray bytes(chunk, '\x5a');
            while (!stop) {
                pty.send(bytes);
                std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
            }
        });
        std::this_thread::sleep_for(300ms); // a burst on a line that never rests ends after 80 ms
        Clock::duration longest{};
        int bytes = 0;
        for (int tick = 0; tick < 10; ++tick) {
            for (int call = 0; call < 2; ++call) {
                const auto start = Clock::now();
                bytes += READBYTE() >= 0;
                longest = std::max(longest, Clock::now() - start);
            }
            // Ticks far enough apart that a burst ends between them even when the flood's
            // thread was held up for a while.
            std::this_thread::sleep_for(200ms);
        }
        stop = true;
        flood.join();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
        qInfo("longest READBYTE during the flood: %lld ms", static_cast<long long>(ms));
        QCOMPARE(bytes, 20);
        QVERIFY2(longest < 100ms, "READBYTE held the caller too long");
    }

    void comesBackAfterReplug()
    {
        CounterSim sim;
        QVERIFY(sim.start({"--hex", "01 02", "--period-ms", "100", "--unplug-after", "1", "--replug-after", "2"}));
        qputenv("TORMA_COM1", sim.link().toLocal8Bit());
        const int descriptors = openDescriptorCount();
        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        const QString device = QFileInfo(sim.link()).canonicalFilePath();
        QCOMPARE(descriptorsOn(device), 1);
        RTS(1);
        DTR(1);
        QCOMPARE(nextByte(READBYTE), 1);

        // Gone: the link disappears and the port is closed; calls cost next to nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sim.link()), 10000);
        for (int i = 0; i < 100 && READBYTE() >= 0; ++i) {
        } // what had arrived before is still handed out
        const double cpuBefore = cpuSeconds();
        const auto gone = Clock::now();
        int calls = 0;
        bool back = false;
        while (Clock::now() - gone < 15s && !back) {
            back = READBYTE() >= 0;
            ++calls;
            if (!back && calls == 50)
                QCOMPARE(descriptorsOn(device), 0); // nothing held while the device is away
            std::this_thread::sleep_for(10ms);
        }
        const double cpu = cpuSeconds() - cpuBefore;
        qInfo("%d calls while the device was away: %.1f ms CPU", calls, cpu * 1000);
        QVERIFY2(back, "readings did not resume after the replug");
        QVERIFY(cpu < 0.25);
        QCOMPARE(descriptorsOn(QFileInfo(sim.link()).canonicalFilePath()), 1); // the port, once
        CLOSECOM();
        QCOMPARE(openDescriptorCount(), descriptors);
    }
};

QTEST_GUILESS_MAIN(TestTormaTiming)
#include "tst_tormatiming.moc"
