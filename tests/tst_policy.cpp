// TORMA's policy on a fake device and a fake clock: the I/O thread's open, loss, reopen and
// close, and what the entry points do when a device call hangs, deterministic and without
// sleeps. Each test waits on what happened: the fake device's log, and who sleeps on the clock
// until when.
#include "policy.h"
#include "stderrcapture.h"
#include "windowtick.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using torma::Device;
using torma::TimePoint;

namespace {

// 9600 baud 8N1: three characters of 10 bits are 3.125 ms, so the 20 ms floor.
constexpr auto kQuietGap = 20ms;

TimePoint at(std::chrono::microseconds since)
{
    return TimePoint{} + 1h + since; // well clear of the clock's zero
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
        Sleeper me{&changed, lock.mutex(), deadline};
        {
            std::lock_guard guard(m_mutex);
            if (m_now >= deadline)
                return;
            me.since = m_now;
            me.id = ++m_lastId;
            m_sleepers.push_back(me);
            m_sleepersChanged.notify_all();
        }
        changed.wait(lock);
        std::lock_guard guard(m_mutex);
        std::erase_if(m_sleepers, [&](const Sleeper &s) { return s.id == me.id; });
    }

    void advance(std::chrono::milliseconds by)
    {
        std::vector<Sleeper> sleepers;
        {
            std::lock_guard lock(m_mutex);
            m_now += by;
            sleepers = m_sleepers;
        }
        // Taking the sleeper's mutex means it is inside its wait, so the notification reaches it.
        for (const Sleeper &s : sleepers) {
            std::lock_guard lock(*s.mutex);
            s.changed->notify_all();
        }
    }
    // Until a thread sleeps until `deadline`, having gone to sleep at the time as it is now:
    // whoever was woken by the last advance() has looked at the time and sleeps on.
    bool waitForSleeper(TimePoint deadline) const
    {
        std::unique_lock lock(m_mutex);
        return m_sleepersChanged.wait_for(lock, 10s, [&] {
            return std::any_of(m_sleepers.begin(), m_sleepers.end(),
                               [&](const Sleeper &s) { return s.deadline == deadline && s.since == m_now; });
        });
    }

private:
    struct Sleeper
    {
        std::condition_variable *changed;
        std::mutex *mutex;
        TimePoint deadline;
        TimePoint since{};
        int id = 0;
    };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_sleepersChanged;
    mutable std::vector<Sleeper> m_sleepers;
    mutable int m_lastId = 0;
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
    // How many opens looked for a lost device again.
    int opensAgain() const
    {
        std::lock_guard lock(m_mutex);
        return m_opensAgain;
    }
    void setOpenSucceeds(bool yes)
    {
        std::lock_guard lock(m_mutex);
        m_openSucceeds = yes;
    }
    // From now on the call `call` ("open", "close" or "flush") of the device `path`, or of every
    // device, is logged and then hangs until release().
    void hold(const QString &call, const QString &path = {})
    {
        std::lock_guard lock(m_mutex);
        m_held.insert(call + " " + path);
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_held.clear();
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
    // Hangs while the call is held; m_mutex held by `lock`.
    void hangIfHeld(std::unique_lock<std::mutex> &lock, const QString &call, const QString &path)
    {
        m_changed.wait(lock, [&] { return !m_held.count(call + " " + path) && !m_held.count(call + " "); });
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QStringList m_log;
    std::deque<Pending> m_events;
    bool m_openSucceeds = true;
    std::set<QString> m_held;
    int m_waitCalls = 0;
    int m_lastTakenAt = 0;
    int m_opensAgain = 0;
};

class FakeDevice final : public Device
{
public:
    explicit FakeDevice(DeviceScript &script) : m_script(script) {}
    bool open(const std::string &path, const torma::PortSettings &settings, bool again) override
    {
        std::unique_lock lock(m_script.m_mutex);
        m_path = QString::fromStdString(path);
        m_script.m_opensAgain += again;
        m_script.record(QString("open %1 %2").arg(m_path).arg(settings.baud));
        m_script.hangIfHeld(lock, "open", m_path);
        m_open = m_script.m_openSucceeds;
        m_script.record(m_open ? "opened" : "refused");
        return m_open;
    }
    void close() override
    {
        std::unique_lock lock(m_script.m_mutex);
        if (m_open) {
            m_script.record("close");
            m_script.hangIfHeld(lock, "close", m_path);
        }
        m_open = false;
    }
    void flushInput() override
    {
        std::unique_lock lock(m_script.m_mutex);
        m_script.record("flush");
        m_script.hangIfHeld(lock, "flush", m_path);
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
    void forget() override {}

private:
    DeviceScript &m_script;
    QString m_path;      // under the script's mutex
    bool m_open = false; // under the script's mutex
    bool m_woken = false;
};

// A Torma over fake devices, a fake clock and ports named /fake/comN.
struct FakePlatform
{
    FakeClock clock;
    DeviceScript script;
    std::map<int, std::string> paths{{1, "/fake/com1"}, {2, "/fake/com2"}};
    std::string identity; // the name a lost device is looked for under; empty: its path
    std::string vanishHint; // what the platform says of a device that vanishes soon
    std::atomic<int> kept = 0; // how often the library was asked to stay loaded
    torma::Torma torma{torma::Platform{
        [this] { return std::make_unique<FakeDevice>(script); },
        [this](int port) { return torma::Location{paths.count(port) ? paths.at(port) : "", "test", identity}; },
        [](const torma::Location &where) { return where.path; },
        &clock,
        [this] { ++kept; },
        [this](const std::string &) { return vanishHint; }}};

    // A thread left hanging would outlive the script and the clock: every call held is let go,
    // and the platform goes once every thread has ended.
    ~FakePlatform()
    {
        script.release();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (torma.threadsHanging() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    // Bytes the thread has held, handed out as a tick after the quiet gap.
    void deliverAndSettle(const QByteArray &bytes)
    {
        script.deliver(bytes);
        QVERIFY(script.settled());
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(kQuietGap) + 200ms);
    }

    // OPENCOM, again and again as long as a thread still hangs on the device, for up to 10 s.
    std::int16_t openOnceFree(const char *text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::int16_t opened = 0;
        while ((opened = torma.open(text)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return opened;
    }
};

// Lets every held call go and moves the clock far on when it goes, so that a call that a test
// runs on the side returns, also after a check failed.
struct Unblock
{
    FakePlatform &p;
    ~Unblock()
    {
        p.script.release();
        p.clock.advance(24h);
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
        QCOMPARE(p.kept, 0); // nothing hung: the library may be unloaded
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

    // A device call that hangs: the entry point that waits for it returns at its bound, waits for
    // it no second time, and while it hangs its device is not opened again; another device is.
    void waitsOnceForHangingCall_data()
    {
        QTest::addColumn<bool>("openFirst"); // COM1 open before the call
        QTest::addColumn<QString>("held");   // the device call that hangs, on COM1's device
        QTest::addColumn<QString>("call");   // the entry point
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<int>("result");
        QTest::newRow("open") << false << "open" << "OPENCOM(\"COM1:9600,N,8,1\")" << 2900 << 0;
        QTest::newRow("close") << true << "close" << "CLOSECOM" << 400 << 0;
        QTest::newRow("flush of the port kept open") << true << "flush" << "OPENCOM(\"COM1:9600,N,8,1\")" << 2900 << 0;
        QTest::newRow("close of the port before another")
            << true << "close" << "OPENCOM(\"COM2:9600,N,8,1\")" << 400 << 1;
    }
    void waitsOnceForHangingCall()
    {
        QFETCH(bool, openFirst);
        QFETCH(QString, held);
        QFETCH(QString, call);
        QFETCH(int, boundMs);
        QFETCH(int, result);
        FakePlatform p;
        if (openFirst)
            QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.script.hold(held, "/fake/com1");
        const int before = int(p.script.log().size());
        const TimePoint bound = p.clock.now() + std::chrono::milliseconds(boundMs);
        auto returned = std::async(std::launch::async, [&] {
            if (call == "CLOSECOM") {
                p.torma.close();
                return 0;
            }
            return int(p.torma.open(call.contains("COM2") ? "COM2:9600,N,8,1" : "COM1:9600,N,8,1"));
        });
        const Unblock unblock{p};
        QVERIFY(p.script.waitForCall(held == "open" ? "open /fake/com1 9600" : held, before));
        QVERIFY(p.clock.waitForSleeper(bound)); // the call waits for the device
        p.clock.advance(std::chrono::milliseconds(boundMs - 1));
        QVERIFY(p.clock.waitForSleeper(bound)); // and still waits
        QCOMPARE(returned.wait_for(0s), std::future_status::timeout);
        p.clock.advance(1ms);
        QCOMPARE(returned.wait_for(10s), std::future_status::ready); // then at once, no second wait
        QCOMPARE(returned.get(), result);
        QCOMPARE(p.torma.threadsHanging(), std::size_t(1));
        QCOMPARE(p.kept, 1); // the library stays loaded under the hanging thread
        QCOMPARE(p.torma.readByte(), std::int16_t(-1));

        StderrCapture capture;
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(0));
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(0));
        QVERIFY2(capture.text().contains("an earlier call on /fake/com1 still hangs; not opened again"),
                 capture.text().constData());
        QCOMPARE(p.torma.threadsHanging(), std::size_t(1)); // one a device, however often asked
        QCOMPARE(p.script.log().count("open /fake/com1 9600"), 1);
        QCOMPARE(p.torma.open("COM2:9600,N,8,1"), std::int16_t(1));

        // Once the call returns, the device is closed, and it opens again.
        p.script.release();
        QCOMPARE(p.openOnceFree("COM1:9600,N,8,1"), std::int16_t(1));
        QCOMPARE(p.torma.threadsHanging(), std::size_t(0));
        QCOMPARE(p.script.log().count("open /fake/com1 9600"), 2);
    }

    void opensWithinItsBoundWhenCloseAndOpenBothHang()
    {
        FakePlatform p;
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.script.hold("close", "/fake/com1");
        p.script.hold("open", "/fake/com2");
        const TimePoint start = p.clock.now();
        auto opened = std::async(std::launch::async, [&] { return p.torma.open("COM2:9600,N,8,1"); });
        const Unblock unblock{p};
        QVERIFY(p.script.waitForCall("close"));
        QVERIFY(p.clock.waitForSleeper(start + 400ms)); // the port before: 0.4 s at most
        p.clock.advance(400ms);
        QVERIFY(p.script.waitForCall("open /fake/com2 9600"));
        QVERIFY(p.clock.waitForSleeper(start + torma::Torma::kOpenWait)); // the open: what is left
        p.clock.advance(torma::Torma::kOpenWait - 400ms);
        QCOMPARE(opened.wait_for(10s), std::future_status::ready);
        QCOMPARE(opened.get(), std::int16_t(0));
        QCOMPARE(p.torma.threadsHanging(), std::size_t(2));
    }

    void reopensLostDeviceOnItsThread()
    {
        FakePlatform p;
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.torma.setLine(Device::Line::Rts, true);
        QVERIFY(p.script.waitForCall("RTS 1"));
        p.script.deliver("\x01\x02");
        p.script.unplug();
        QVERIFY(p.script.waitForCall("close"));
        QVERIFY(p.clock.waitForSleeper(at(1s))); // the thread waits for its next look
        p.script.setOpenSucceeds(false);
        // The clock moves on and the thread, woken, looks at it and sleeps until `next`.
        auto advance = [&](std::chrono::milliseconds by, TimePoint next) {
            p.clock.advance(by);
            return p.clock.waitForSleeper(next);
        };

        // Ticks go on while the device is away: what came before it went, then nothing new.
        WindowTick window;
        QVERIFY(advance(100ms, at(1s)));
        QCOMPARE(window([&] { return p.torma.readByte(); }), 0x0102);
        p.torma.setLine(Device::Line::Dtr, true); // kept for the device's return
        QVERIFY(advance(899ms, at(1s)));
        QCOMPARE(window([&] { return p.torma.readByte(); }), 0x0102);
        QCOMPARE(p.script.log().count("open /fake/com1 9600"), 1); // not looked for within a second

        QVERIFY(advance(1ms, at(2s))); // looked for, not there
        QCOMPARE(p.script.log().count("refused"), 1);
        p.script.setOpenSucceeds(true);
        QVERIFY(advance(999ms, at(2s)));
        QCOMPARE(p.script.log().count("open /fake/com1 9600"), 2); // once a second at most
        p.clock.advance(1ms);
        QVERIFY(p.script.waitForCall("DTR 1"));
        QCOMPARE(p.script.log().mid(p.script.log().lastIndexOf("opened")), QStringList({"opened", "RTS 1", "DTR 1"}));

        p.deliverAndSettle("\x03\x04");
        QCOMPARE(window([&] { return p.torma.readByte(); }), 0x0304);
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

    // While a lost device is away, the trace says once that TORMA waits for it and under which
    // name it looks; each look that finds it still away tells the device so, which then says
    // nothing of it.
    void saysOnceThatItWaitsForLostDevice_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("lookedFor");
        QTest::newRow("found again by its path") << "" << "/fake/com1";
        QTest::newRow("found again by its identity link") << "/fake/by-id/board" << "/fake/by-id/board";
    }
    void saysOnceThatItWaitsForLostDevice()
    {
        QFETCH(QString, identity);
        QFETCH(QString, lookedFor);
        FakePlatform p;
        p.identity = identity.toStdString();
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        QCOMPARE(p.script.opensAgain(), 0);
        p.script.setOpenSucceeds(false);
        StderrCapture capture;
        p.script.unplug();
        QVERIFY(p.script.waitForCall("close"));
        for (int look = 1; look <= 3; ++look) {
            QVERIFY(p.clock.waitForSleeper(at(look * 1s)));
            p.clock.advance(1s);
        }
        QVERIFY(p.clock.waitForSleeper(at(4s)));
        QCOMPARE(p.script.log().count("refused"), 3);
        QCOMPARE(p.script.opensAgain(), 3);
        const QByteArray traced = capture.text();
        QCOMPARE(traced.count("/fake/com1 lost"), 1);
        QCOMPARE(traced.count("/fake/com1: waiting for it to come back as " + lookedFor.toUtf8() + ", looking once a second"), 1);
    }

    // A name with controls in it reaches the trace escaped in every line that names it: opened,
    // lost, waited for, back and closed; no line is split or forged, no sequence reaches a terminal.
    void tracesNamesEscaped_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("escape sequence") << QByteArray("/fake/\x1b[2Jcom1") << QByteArray("/fake/\\x1b[2Jcom1");
        QTest::newRow("newline and a forged line") << QByteArray("/fake/com1\nTORMA: forged")
                                                   << QByteArray("/fake/com1\\nTORMA: forged");
        QTest::newRow("C1 control sequence introducer in UTF-8") << QByteArray("/fake/\xc2\x9b" "2Jcom1")
                                                                 << QByteArray("/fake/\\u009b2Jcom1");
    }
    void tracesNamesEscaped()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, shown);
        FakePlatform p;
        p.paths[1] = path.toStdString();
        StderrCapture capture;
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.script.unplug();
        QVERIFY(p.script.waitForCall("close"));
        QVERIFY(p.clock.waitForSleeper(at(1s)));
        p.clock.advance(1s);
        QTRY_COMPARE(p.script.opensAgain(), 1);
        p.torma.close();
        const QByteArray traced = capture.text();
        for (const QByteArray &line : traced.split('\n')) {
            if (line.isEmpty())
                continue;
            QVERIFY2(line.startsWith("TORMA: "), line.constData());
            QVERIFY2(!line.contains('\x1b') && !line.contains("\xc2\x9b"), line.constData());
        }
        for (const QByteArray &said : {shown + " open (test)", shown + " lost", shown + ": waiting for it to come back as " + shown,
                                       shown + " is back as " + shown, "CLOSECOM: " + shown})
            QVERIFY2(traced.contains(said), traced.constData());
    }

    void readByteAndCloseDuringSlowReopen()
    {
        FakePlatform p;
        QCOMPARE(p.torma.open("COM1:9600,N,8,1"), std::int16_t(1));
        p.script.hold("open");
        p.script.unplug();
        QVERIFY(p.script.waitForCall("close"));
        QVERIFY(p.clock.waitForSleeper(at(1s)));
        p.clock.advance(1s);
        QVERIFY(p.script.waitForCall("open /fake/com1 9600", 2)); // the reopen hangs now

        QCOMPARE(p.torma.readByte(), std::int16_t(-1)); // returns at once all the same
        p.torma.setLine(Device::Line::Rts, true);        // so does this
        auto closed = std::async(std::launch::async, [&] { p.torma.close(); });
        const Unblock unblock{p};
        QVERIFY(p.clock.waitForSleeper(at(1s) + 400ms)); // CLOSECOM waits for the one call in progress
        QCOMPARE(closed.wait_for(0s), std::future_status::timeout);
        p.script.release();
        closed.get();
        QCOMPARE(p.script.log().mid(2), QStringList({"close", "open /fake/com1 9600", "opened", "close"}));
    }
};

QTEST_APPLESS_MAIN(TestPolicy)
#include "tst_policy.moc"
