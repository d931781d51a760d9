// TORMA's policy on a fake device and a fake clock: bursts and groups as tables of arrival and
// tick times, and the I/O thread's open, loss, reopen and close, deterministic and without sleeps.
#include "bursts.h"
#include "policy.h"
#include "stderrcapture.h"

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <utility>

using namespace std::chrono_literals;
using torma::Bursts;
using torma::Device;
using torma::TimePoint;

namespace {

constexpr auto kTick = 1014ms;
const auto kQuietGap = torma::quietGapFor(*torma::parseSettings("COM1:9600,N,8,1"));

TimePoint at(std::chrono::microseconds since)
{
    return TimePoint{} + 1h + since; // well clear of the clock's zero
}

// The window's side of a tick: two calls; a byte replaces the one held, -1 leaves it.
struct HeldReading
{
    int high = 0;
    int low = 0;
    template <typename ReadByte>
    int tick(ReadByte readByte)
    {
        if (const int b = readByte(); b > -1)
            high = b;
        if (const int b = readByte(); b > -1)
            low = b;
        return high * 256 + low;
    }
};

// "0:0102 1013:03": bytes (hex) arriving at milliseconds.
std::vector<std::pair<int, QByteArray>> arrivals(const QString &script)
{
    std::vector<std::pair<int, QByteArray>> out;
    for (const QString &item : script.split(' ', Qt::SkipEmptyParts)) {
        const auto parts = item.split(':');
        out.emplace_back(parts[0].toInt(), QByteArray::fromHex(parts[1].toLatin1()));
    }
    return out;
}

void add(Bursts &bursts, const QByteArray &bytes, TimePoint when)
{
    bursts.add(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()), when);
}

// A clock that stands still until the test moves it. Whoever waits on it is woken by advance().
class FakeClock final : public torma::Clock
{
public:
    TimePoint now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void waitUntil(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                   TimePoint deadline) const override
    {
        const Waiter me{&changed, lock.mutex()};
        {
            std::lock_guard guard(m_mutex);
            if (m_now >= deadline)
                return;
            m_waiters.push_back(me);
            ++m_waits;
            m_waitsChanged.notify_all();
        }
        changed.wait(lock);
        std::lock_guard guard(m_mutex);
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), me));
    }

    void advance(std::chrono::milliseconds by)
    {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(m_mutex);
            m_now += by;
            waiters = m_waiters;
        }
        // Taking the waiter's mutex means it is inside its wait, so the notification reaches it.
        for (const Waiter &w : waiters) {
            std::lock_guard lock(*w.mutex);
            w.changed->notify_all();
        }
    }
    // How many waits began so far.
    int waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }
    // Until someone waits on the clock.
    bool waitForSleeper() const
    {
        std::unique_lock lock(m_mutex);
        return m_waitsChanged.wait_for(lock, 10s, [&] { return !m_waiters.empty(); });
    }
    // Until `count` waits have begun: whoever was woken has looked at the time and waits again.
    bool waitForWaits(int count) const
    {
        std::unique_lock lock(m_mutex);
        return m_waitsChanged.wait_for(lock, 10s, [&] { return m_waits >= count; });
    }

private:
    struct Waiter
    {
        std::condition_variable *changed;
        std::mutex *mutex;
        bool operator==(const Waiter &) const = default;
    };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_waitsChanged;
    mutable std::vector<Waiter> m_waiters;
    mutable int m_waits = 0;
    TimePoint m_now = at(0us);
};

// What every fake device of a test does and did, shared with the test.
class DeviceScript
{
public:
    // The calls of all devices in order: "open /dev/a", "close", "flush", "RTS 1", ...
    QStringList log() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    // Until the log has an entry equal to `entry` after the first `skip` entries.
    bool waitForCall(const QString &entry, int skip = 0) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_log.indexOf(entry, skip) >= 0; });
    }
    void deliver(const QByteArray &bytes) { push({Device::Event::Data, bytes}); }
    void unplug() { push({Device::Event::Lost, {}}); }
    void setOpenSucceeds(bool yes)
    {
        std::lock_guard lock(m_mutex);
        m_openSucceeds = yes;
    }
    // Opens from now on block until release().
    void holdOpens()
    {
        std::lock_guard lock(m_mutex);
        m_holdOpens = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holdOpens = false;
        m_changed.notify_all();
    }
    // Until every event delivered has been taken and the thread is back in wait(), so that
    // bytes are held, stamped with the clock's time of now.
    bool settled() const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_events.empty() && m_waitCalls > m_lastTakenAt; });
    }

private:
    friend class FakeDevice;
    struct Pending
    {
        Device::Event event;
        QByteArray bytes;
    };
    void push(Pending p)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(p));
        m_changed.notify_all();
    }
    void record(const QString &entry) // m_mutex held
    {
        m_log << entry;
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QStringList m_log;
    std::deque<Pending> m_events;
    bool m_openSucceeds = true;
    bool m_holdOpens = false;
    int m_waitCalls = 0;
    int m_lastTakenAt = 0;
};

class FakeDevice final : public Device
{
public:
    explicit FakeDevice(DeviceScript &script) : m_script(script) {}
    bool open(const std::string &path, const torma::PortSettings &settings) override
    {
        std::unique_lock lock(m_script.m_mutex);
        m_script.record(QString("open %1 %2").arg(QString::fromStdString(path)).arg(settings.baud));
        m_script.m_changed.wait(lock, [&] { return !m_script.m_holdOpens; });
        m_open = m_script.m_openSucceeds;
        m_script.record(m_open ? "opened" : "refused");
        return m_open;
    }
    void close() override
    {
        std::lock_guard lock(m_script.m_mutex);
        if (m_open)
            m_script.record("close");
        m_open = false;
    }
    bool isOpen() const override
    {
        std::lock_guard lock(m_script.m_mutex);
        return m_open;
    }
    void flushInput() override
    {
        std::lock_guard lock(m_script.m_mutex);
        m_script.record("flush");
    }
    void setLine(Line line, bool on) override
    {
        std::lock_guard lock(m_script.m_mutex);
        m_script.record(QString("%1 %2").arg(line == Line::Rts ? "RTS" : "DTR").arg(int(on)));
    }
    Event wait(std::vector<unsigned char> &bytes) override
    {
        std::unique_lock lock(m_script.m_mutex);
        ++m_script.m_waitCalls;
        m_script.m_changed.notify_all();
        m_script.m_changed.wait(lock, [&] { return m_woken || !m_script.m_events.empty(); });
        if (std::exchange(m_woken, false))
            return Event::Woken;
        const auto next = m_script.m_events.front();
        m_script.m_events.pop_front();
        m_script.m_lastTakenAt = m_script.m_waitCalls;
        m_script.m_changed.notify_all();
        bytes.insert(bytes.end(), next.bytes.begin(), next.bytes.end());
        return next.event;
    }
    void wake() override
    {
        std::lock_guard lock(m_script.m_mutex);
        m_woken = true;
        m_script.m_changed.notify_all();
    }

private:
    DeviceScript &m_script;
    bool m_open = false; // under the script's mutex
    bool m_woken = false;
};

// A Torma over fake devices, a fake clock and ports named /fake/comN.
struct FakePlatform
{
    FakeClock clock;
    DeviceScript script;
    std::map<int, std::string> paths{{1, "/fake/com1"}, {2, "/fake/com2"}};
    std::string vanishHint; // what the platform says of a device that vanishes soon
    torma::Torma torma{torma::Platform{
        [this] { return std::make_unique<FakeDevice>(script); },
        [this](int port) { return torma::Location{paths.count(port) ? paths.at(port) : "", "test", {}}; },
        [](const torma::Location &where) { return where.path; },
        &clock,
        [this](const std::string &) { return vanishHint; }}};

    // Bytes the thread has held, handed out as a tick after the quiet gap.
    void deliverAndSettle(const QByteArray &bytes)
    {
        script.deliver(bytes);
        QVERIFY(script.settled());
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(kQuietGap) + 200ms);
    }
};

} // namespace

class TestPolicy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("TORMA_TRACE", "1"); // read once, at the first line traced
    }

    void showsNewestWholeReading_data()
    {
        QTest::addColumn<QString>("bytes"); // arrival ms:hex
        QTest::addColumn<QList<int>>("ticks");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("nothing ever") << "" << QList<int>{1014, 2028} << QList<int>{0, 0};
        QTest::newRow("one reading") << "0:000a" << QList<int>{1014} << QList<int>{0x000a};
        QTest::newRow("only one byte") << "500:07" << QList<int>{1014} << QList<int>{0x0700};
        QTest::newRow("low byte 1 ms after the tick began")
            << "0:0102 1013:03 1015:04" << QList<int>{1014, 2028} << QList<int>{0x0102, 0x0304};
        QTest::newRow("low byte 15 ms after the tick began")
            << "0:0102 1012:03 1029:04" << QList<int>{1014, 2028} << QList<int>{0x0102, 0x0304};
        QTest::newRow("high byte as the tick begins, low byte 15 ms later")
            << "0:0102 1014:03 1029:04" << QList<int>{1014, 2028} << QList<int>{0x0102, 0x0304};
        QTest::newRow("reading over 19 ms before the tick waits for the next")
            << "995:0102" << QList<int>{1014, 2028} << QList<int>{0, 0x0102};
        QTest::newRow("two readings between ticks, the newer shown")
            << "200:0102 700:0304" << QList<int>{1014} << QList<int>{0x0304};
        QTest::newRow("reading in two USB packets 16 ms apart")
            << "900:01 916:02" << QList<int>{1014} << QList<int>{0x0102};
        QTest::newRow("stray byte alone between readings spoils one tick")
            << "0:0102 500:55 1500:0304" << QList<int>{400, 1014, 2028} << QList<int>{0x0102, 0x5502, 0x0304};
        QTest::newRow("stray byte just before a reading spoils one tick")
            << "990:55 1000:0102 2000:0304" << QList<int>{1030, 2028} << QList<int>{0x5501, 0x0304};
        QTest::newRow("stray byte just after a reading spoils nothing")
            << "1000:0102 1010:55 2000:0304" << QList<int>{1040, 2028} << QList<int>{0x0102, 0x0304};
        QTest::newRow("stray byte well before a reading spoils nothing")
            << "900:55 1000:0102" << QList<int>{1030} << QList<int>{0x0102};
        QTest::newRow("readings back to back in one chunk")
            << "900:01020304" << QList<int>{1014, 2028} << QList<int>{0x0102, 0x0102};
        QTest::newRow("readings back to back in chunks 5 ms apart")
            << "900:0102 905:0304 1500:0506" << QList<int>{1014, 2028} << QList<int>{0x0102, 0x0506};
    }
    void showsNewestWholeReading()
    {
        QFETCH(QString, bytes);
        QFETCH(QList<int>, ticks);
        QFETCH(QList<int>, shown);
        Bursts bursts(kQuietGap);
        HeldReading window;
        QList<int> got;
        auto pending = arrivals(bytes);
        auto next = pending.begin();
        for (int tick : ticks) {
            for (; next != pending.end() && next->first <= tick; ++next)
                add(bursts, next->second, at(std::chrono::milliseconds(next->first)));
            const auto when = at(std::chrono::milliseconds(tick));
            int call = 0;
            got << window.tick([&] { return bursts.take(when + std::chrono::microseconds(call++)); });
        }
        QCOMPARE(got, shown);
    }

    void keepsUpWithCounter_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("lowAfterMs"); // 0: a reading is one chunk
        QTest::addColumn<int>("phaseMs");
        for (int period : {100, 250, 500, 1000, 2000})
            for (int lowAfter : {0, 2, 15})
                for (int phase : {0, 7, 507})
                    QTest::addRow("every %d ms, low byte %d ms later, from %d ms", period, lowAfter, phase)
                        << period << lowAfter << phase;
    }
    void keepsUpWithCounter()
    {
        QFETCH(int, periodMs);
        QFETCH(int, lowAfterMs);
        QFETCH(int, phaseMs);
        // Reading k is two equal bytes, so a reading paired across two readings shows.
        Bursts bursts(kQuietGap);
        HeldReading window;
        const int ticks = 40;
        std::vector<std::pair<int, QByteArray>> events; // ms, bytes
        std::map<int, int> completedAt;                  // reading -> ms its low byte came
        for (int k = 0, sent = phaseMs; sent <= (ticks + 1) * int(kTick.count()); ++k, sent += periodMs) {
            const QByteArray reading(2, char(k % 200 + 1));
            if (lowAfterMs == 0) {
                events.emplace_back(sent, reading);
            } else {
                events.emplace_back(sent, reading.left(1));
                events.emplace_back(sent + lowAfterMs, reading.mid(1));
            }
            completedAt[k] = sent + lowAfterMs;
        }
        std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        auto next = events.begin();
        for (int tick = 1; tick <= ticks; ++tick) {
            const int now = tick * int(kTick.count());
            for (; next != events.end() && next->first <= now; ++next)
                add(bursts, next->second, at(std::chrono::milliseconds(next->first)));
            // The reading that ought to show: the newest one over by the quiet gap.
            int expected = -1;
            for (const auto &[reading, done] : completedAt)
                if (done <= now && std::chrono::milliseconds(now - done) >= kQuietGap)
                    expected = reading;
            int call = 0;
            const auto when = at(std::chrono::milliseconds(now));
            const int value = window.tick([&] { return bursts.take(when + std::chrono::microseconds(call++)); });
            if (expected < 0) {
                QCOMPARE(value, 0);
                continue;
            }
            QCOMPARE(value >> 8, value & 0xff);      // whole
            QCOMPARE(value & 0xff, expected % 200 + 1); // the newest
            const int age = now - completedAt[expected];
            QVERIFY2(age <= periodMs + 30, qPrintable(QString("tick %1 shows a reading %2 ms old").arg(tick).arg(age)));
        }
    }

    void boundsWhatIsHeldInFlood()
    {
        Bursts bursts(kQuietGap);
        const QByteArray chunk(512, '\x5a');
        for (int i = 0; i < 1000; ++i) // 512 KiB within 100 ms
            add(bursts, chunk, at(std::chrono::microseconds(i * 100)));
        QVERIFY(bursts.held() <= Bursts::kMaxHeld);
        QCOMPARE(bursts.take(at(100ms)), 0x5a); // a burst that is over, although the line never rests
        QCOMPARE(bursts.take(at(100ms)), 0x5a);
    }

    void opensAndClosesOnItsThread()
    {
        FakePlatform p;
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.torma.setLine(Device::Line::Rts, true);
        p.torma.setLine(Device::Line::Dtr, true);
        QVERIFY(p.script.waitForCall("DTR 1"));
        p.deliverAndSettle("\x01\x02");
        QCOMPARE(p.torma.readByte(), 1);
        QCOMPARE(p.torma.readByte(), std::int16_t(2));
        p.torma.close();
        QCOMPARE(p.script.log(), QStringList({"open /fake/com1 9600", "opened", "RTS 1", "DTR 1", "close"}));
        QCOMPARE(p.torma.readByte(), std::int16_t(-1));
    }

    void keepsSamePortOpen_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("calls"); // of the second OPENCOM
        QTest::newRow("same text") << "COM1:9600,N,8,1" << QStringList{"flush"};
        QTest::newRow("fallback text of the same port") << "COM1:9600,N,8,1:" << QStringList{"flush"};
        QTest::newRow("another number for the same device") << "COM3:9600,N,8,1" << QStringList{"flush"};
        QTest::newRow("other settings") << "COM1:4800,N,8,1"
                                        << QStringList{"close", "open /fake/com1 4800", "opened"};
        QTest::newRow("another port") << "COM2:9600,N,8,1" << QStringList{"close", "open /fake/com2 9600", "opened"};
    }
    void keepsSamePortOpen()
    {
        QFETCH(QString, second);
        QFETCH(QStringList, calls);
        FakePlatform p;
        p.paths[3] = "/fake/com1";
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.torma.setLine(Device::Line::Dtr, true);
        QVERIFY(p.script.waitForCall("DTR 1"));
        p.deliverAndSettle("\x01\x02"); // held, not yet handed out
        const int before = int(p.script.log().size());

        QCOMPARE(p.torma.open(second.toLatin1().constData()), std::int16_t(1));
        QCOMPARE(p.torma.readByte(), std::int16_t(-1)); // what came before is gone either way
        QCOMPARE(p.script.log().mid(before), calls);
        p.deliverAndSettle("\x03\x04");
        QCOMPARE(p.torma.readByte(), 3);
    }

    void givesUpOnHangingOpen()
    {
        FakePlatform p;
        p.script.holdOpens();
        const int waits = p.clock.waits();
        auto opened = std::async(std::launch::async, [&] { return p.torma.open("COM1:9600,N,8,1"); });
        QVERIFY(p.script.waitForCall("open /fake/com1 9600"));
        QVERIFY(p.clock.waitForWaits(waits + 1)); // OPENCOM waits for the open
        p.clock.advance(2999ms);
        QVERIFY(p.clock.waitForWaits(waits + 2)); // and still waits
        QCOMPARE(opened.wait_for(0s), std::future_status::timeout);
        p.clock.advance(1ms);
        // Then it gives up, and waits for the thread only as long again before leaving it.
        QVERIFY(p.clock.waitForWaits(waits + 3));
        p.clock.advance(3s);
        QCOMPARE(opened.get(), std::int16_t(0));
        QCOMPARE(p.torma.readByte(), std::int16_t(-1));

        // The late device is closed as soon as its open returns; the next OPENCOM is not held up.
        p.script.release();
        QVERIFY(p.script.waitForCall("close"));
        QCOMPARE(p.torma.open("COM2:9600,N,8,1"), std::int16_t(1));
        QCOMPARE(p.script.log(),
                 QStringList({"open /fake/com1 9600", "opened", "close", "open /fake/com2 9600", "opened"}));
    }

    void reopensLostDeviceOnItsThread()
    {
        FakePlatform p;
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.torma.setLine(Device::Line::Rts, true);
        QVERIFY(p.script.waitForCall("RTS 1"));
        p.script.deliver("\x01\x02");
        const int waits = p.clock.waits();
        p.script.unplug();
        QVERIFY(p.script.waitForCall("close"));
        QVERIFY(p.clock.waitForWaits(waits + 1)); // the thread waits for its next look
        p.script.setOpenSucceeds(false);
        // The clock moves on and the thread, woken, looks at it and waits again.
        auto advance = [&](std::chrono::milliseconds by) {
            if (!p.clock.waitForSleeper())
                return false;
            const int before = p.clock.waits();
            p.clock.advance(by);
            return p.clock.waitForWaits(before + 1);
        };

        // Ticks go on while the device is away: what came before it went, then nothing new.
        HeldReading window;
        QVERIFY(advance(100ms));
        QCOMPARE(window.tick([&] { return p.torma.readByte(); }), 0x0102);
        const int beforeLine = p.clock.waits();
        p.torma.setLine(Device::Line::Dtr, true); // kept for the device's return
        QVERIFY(p.clock.waitForWaits(beforeLine + 1)); // woken by it, and waiting again
        QVERIFY(advance(899ms));
        QCOMPARE(window.tick([&] { return p.torma.readByte(); }), 0x0102);
        QCOMPARE(p.script.log().count("open /fake/com1 9600"), 1); // not looked for within a second

        QVERIFY(advance(1ms)); // looked for, not there
        QCOMPARE(p.script.log().count("refused"), 1);
        p.script.setOpenSucceeds(true);
        QVERIFY(advance(999ms));
        QCOMPARE(p.script.log().count("open /fake/com1 9600"), 2); // once a second at most
        p.clock.advance(1ms);
        QVERIFY(p.script.waitForCall("DTR 1"));
        QCOMPARE(p.script.log().mid(p.script.log().lastIndexOf("opened")), QStringList({"opened", "RTS 1", "DTR 1"}));

        p.deliverAndSettle("\x03\x04");
        QCOMPARE(window.tick([&] { return p.torma.readByte(); }), 0x0304);
    }

    // brltty takes a CH340 a second or so after it is plugged in; a device lost that soon is
    // traced with the platform's hint, when the platform has one for it; one lost later, or one
    // the platform knows nothing to say of, without a hint.
    void hintsAtBrlttyWhenDeviceVanishesSoon_data()
    {
        QTest::addColumn<int>("openForMs");
        QTest::addColumn<bool>("claimed");
        QTest::addColumn<bool>("hinted");
        QTest::newRow("claimed, gone a second after it appeared") << 1000 << true << true;
        QTest::newRow("claimed, gone after ten seconds") << 10000 << true << false;
        QTest::newRow("not claimed, gone a second after it appeared") << 1000 << false << false;
    }
    void hintsAtBrlttyWhenDeviceVanishesSoon()
    {
        QFETCH(int, openForMs);
        QFETCH(bool, claimed);
        QFETCH(bool, hinted);
        FakePlatform p;
        if (claimed)
            p.vanishHint = " (brltty takes it)";
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.clock.advance(std::chrono::milliseconds(openForMs));
        StderrCapture capture;
        p.script.unplug();
        QVERIFY(p.script.waitForCall("close"));
        const QByteArray traced = capture.text();
        QVERIFY(traced.contains("/fake/com1 lost"));
        QCOMPARE(traced.contains("brltty"), hinted);
    }

    void readByteAndCloseDuringSlowReopen()
    {
        FakePlatform p;
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.script.holdOpens();
        const int waits = p.clock.waits();
        p.script.unplug();
        QVERIFY(p.script.waitForCall("close"));
        QVERIFY(p.clock.waitForWaits(waits + 1));
        p.clock.advance(1s);
        QVERIFY(p.script.waitForCall("open /fake/com1 9600", 2)); // the reopen hangs now

        QCOMPARE(p.torma.readByte(), std::int16_t(-1)); // returns at once all the same
        p.torma.setLine(Device::Line::Rts, true);        // so does this
        const int closing = p.clock.waits();
        auto closed = std::async(std::launch::async, [&] { p.torma.close(); });
        QVERIFY(p.clock.waitForWaits(closing + 1)); // CLOSECOM waits for the one call in progress
        QCOMPARE(closed.wait_for(0s), std::future_status::timeout);
        p.script.release();
        closed.get();
        QCOMPARE(p.script.log().mid(2), QStringList({"close", "open /fake/com1 9600", "opened", "close"}));
    }
};

QTEST_APPLESS_MAIN(TestPolicy)
#include "tst_policy.moc"
