// What READBYTE hands out, as tables of arrival and tick times: bursts and groups, plain data
// and time, with the window's own tick pairing the two calls of a tick into a reading.
#include "bursts.h"
#include "stderrcapture.h"
#include "windowtick.h"

#include <QtTest>

#include <chrono>
#include <map>
#include <utility>

using namespace std::chrono_literals;
using torma::Bursts;
using torma::TimePoint;

namespace {

constexpr auto kTick = 1014ms;
// 9600 baud 8N1: three characters of 10 bits are 3.125 ms, so the 20 ms floor.
constexpr auto kQuietGap = 20ms;

TimePoint at(std::chrono::microseconds since)
{
    return TimePoint{} + 1h + since; // well clear of the clock's zero
}

// "0:0102 1013:03": bytes (hex) arriving at milliseconds.
std::vector<std::pair<int, QByteArray>> arrivals(const QString &script)
{
    // Each item must have its colon and hex part, since both parts are indexed without a check.
    // The items have to be in order of time, because the test walks them once from front to back.
    std::vector<std::pair<int, QByteArray>> out;
    for (const QString &item : script.split(' ', Qt::SkipEmptyParts)) {
        const auto parts = item.split(':');
        out.emplace_back(parts[0].toInt(), QByteArray::fromHex(parts[1].toLatin1()));
    }
    return out;
}

void add(Bursts &bursts, const QByteArray &bytes, TimePoint when)
{
    // The size is passed along, so zero bytes within a reading are data like any others.
    bursts.add(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()), when);
}

} // namespace

class TestBursts : public QObject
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
        QTest::newRow("one byte alone") << "500:07" << QList<int>{1014} << QList<int>{0};
        QTest::newRow("one byte alone after a reading")
            << "0:0032 500:f0" << QList<int>{400, 1014, 2028} << QList<int>{0x0032, 0x0032, 0x0032};
        QTest::newRow("a reading split by more than the quiet gap")
            << "0:0102 1000:03 1030:04" << QList<int>{400, 1025, 2028} << QList<int>{0x0102, 0x0102, 0x0102};
        QTest::newRow("three bytes") << "500:550102" << QList<int>{1014} << QList<int>{0};
        QTest::newRow("three bytes after a reading")
            << "0:0032 500:550102" << QList<int>{400, 1014} << QList<int>{0x0032, 0x0032};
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
        QTest::newRow("stray byte alone between readings spoils nothing")
            << "0:0102 500:55 1500:0304" << QList<int>{400, 1014, 2028} << QList<int>{0x0102, 0x0102, 0x0304};
        // A reset cuts the byte on the line; the counter's next reading may follow at once.
        QTest::newRow("a cut byte then a whole reading within the quiet gap costs that reading")
            << "0:0032 990:f0 1000:0033 2000:0034" << QList<int>{400, 1030, 2028} << QList<int>{0x0032, 0x0032, 0x0034};
        QTest::newRow("a cut byte then a whole reading within the group gap")
            << "0:0032 950:f0 1000:0033" << QList<int>{400, 1030} << QList<int>{0x0032, 0x0033};
        QTest::newRow("a cut byte over as the tick begins, a whole reading still arriving")
            << "0:0032 990:f0 1012:0033" << QList<int>{400, 1014, 2028} << QList<int>{0x0032, 0x0032, 0x0033};
        QTest::newRow("a whole reading then a cut byte within the quiet gap costs that reading")
            << "0:0032 1000:0033 1010:f0 2000:0034" << QList<int>{400, 1040, 2028} << QList<int>{0x0032, 0x0032, 0x0034};
        QTest::newRow("a whole reading then a cut byte within the group gap")
            << "0:0032 900:0033 950:f0" << QList<int>{400, 1014} << QList<int>{0x0032, 0x0032};
        QTest::newRow("stray byte well before a reading spoils nothing")
            << "900:55 1000:0102" << QList<int>{1030} << QList<int>{0x0102};
        QTest::newRow("readings back to back in one chunk")
            << "900:01020304" << QList<int>{1014, 2028} << QList<int>{0x0102, 0x0102};
        QTest::newRow("readings back to back in chunks 5 ms apart")
            << "900:0102 905:0304 1500:0506" << QList<int>{1014, 2028} << QList<int>{0x0102, 0x0506};
        QTest::newRow("a reading and a half back to back")
            << "0:0032 900:010203 1500:0506" << QList<int>{400, 1014, 2028} << QList<int>{0x0032, 0x0032, 0x0506};
    }
    void showsNewestWholeReading()
    {
        QFETCH(QString, bytes);
        QFETCH(QList<int>, ticks);
        QFETCH(QList<int>, shown);
        Bursts bursts(kQuietGap);
        WindowTick window;
        QList<int> got;
        auto pending = arrivals(bytes);
        auto next = pending.begin();
        for (int tick : ticks) {
            for (; next != pending.end() && next->first <= tick; ++next)
                add(bursts, next->second, at(std::chrono::milliseconds(next->first)));
            const auto when = at(std::chrono::milliseconds(tick));
            int call = 0;
            got << window([&] { return bursts.take(when + std::chrono::microseconds(call++)); });
        }
        QCOMPARE(got, shown);
    }

    // A burst over between a tick's two calls is not paired with the byte held from before: it
    // is begun by the first call of a pair, in the same group (a caller that polls) or the next.
    void beginsBurstOnlyWithFirstCallOfPair_data()
    {
        QTest::addColumn<QByteArray>("before"); // a burst 500 ms before the reading
        QTest::addColumn<QList<int>>("callsUs"); // after the reading is over; negative: before
        QTest::addColumn<QList<int>>("got");
        QTest::newRow("over between a tick's calls, taken by the next tick")
            << QByteArray() << QList<int>{-1, 0, 1014000, 1014001} << QList<int>{-1, -1, 0x00, 0x33};
        QTest::newRow("over between a tick's calls, then polled")
            << QByteArray() << QList<int>{-1, 0, 1000, 2000, 3000} << QList<int>{-1, -1, 0x00, 0x33, -1};
        QTest::newRow("over after a pair's first call dropped a cut byte")
            << QByteArray::fromHex("f0") << QList<int>{-1, 0, 1000, 2000} << QList<int>{-1, -1, 0x00, 0x33};
    }
    void beginsBurstOnlyWithFirstCallOfPair()
    {
        QFETCH(QByteArray, before);
        QFETCH(QList<int>, callsUs);
        QFETCH(QList<int>, got);
        Bursts bursts(kQuietGap);
        add(bursts, before, at(0ms));
        add(bursts, QByteArray::fromHex("0033"), at(500ms));
        const auto over = at(500ms) + kQuietGap;
        QList<int> results;
        for (int us : callsUs)
            results << bursts.take(over + std::chrono::microseconds(us));
        QCOMPARE(results, got);
    }

    void tracesDroppedBurstOnceWithItsBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("a cut byte") << QByteArray::fromHex("f0")
                                    << QByteArray("dropped 1 byte received together (f0):");
        QTest::newRow("a reading and a half") << QByteArray::fromHex("003233")
                                              << QByteArray("dropped 3 bytes received together (00 32 33):");
        QTest::newRow("a long burst, its first 16 bytes")
            << QByteArray(33, '\x5a')
            << QByteArray("dropped 33 bytes received together (5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a ...):");
    }
    void tracesDroppedBurstOnceWithItsBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, line);
        Bursts bursts(kQuietGap);
        StderrCapture capture;
        add(bursts, bytes, at(0ms));
        // Two ticks: the first drops the burst, the second finds nothing more to drop.
        for (auto tick : {at(1014ms), at(2028ms)}) {
            QCOMPARE(bursts.take(tick), -1);
            QCOMPARE(bursts.take(tick + 1us), -1);
        }
        const QByteArray text = capture.text();
        QCOMPARE(text.count("TORMA: dropped"), 1);
        QVERIFY2(text.contains("TORMA: " + line + " an odd count is no whole readings\n"), text.constData());
    }

    // Three characters of start, data, parity and stop bits, worked out by hand for each line;
    // the burst is still arriving a microsecond before the gap and over a microsecond after it.
    void endsBurstAfterThreeQuietCharacters_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<qint64>("gapUs");
        QTest::newRow("110 baud 8N1: 3 x 10 bits, 272.7 ms") << "COM1:110,N,8,1" << qint64(272727);
        QTest::newRow("110 baud 7E2: 3 x 11 bits, 300 ms") << "COM1:110,E,7,2" << qint64(300000);
        QTest::newRow("300 baud 8N1: 3 x 10 bits, 100 ms") << "COM1:300,N,8,1" << qint64(100000);
        QTest::newRow("300 baud 8O1: 3 x 11 bits, 110 ms") << "COM1:300,O,8,1" << qint64(110000);
        QTest::newRow("1200 baud 8N1: 3 x 10 bits, 25 ms") << "COM1:1200,N,8,1" << qint64(25000);
        QTest::newRow("1200 baud 8N2: 3 x 11 bits, 27.5 ms") << "COM1:1200,N,8,2" << qint64(27500);
        QTest::newRow("1200 baud 5N1: 3 x 7 bits, 17.5 ms, the 20 ms floor") << "COM1:1200,N,5,1" << qint64(20000);
        QTest::newRow("9600 baud 8N1: 3 x 10 bits, 3.1 ms, the 20 ms floor") << "COM1:9600,N,8,1" << qint64(20000);
        QTest::newRow("115200 baud 8E2: 3 x 12 bits, 0.3 ms, the 20 ms floor") << "COM1:115200,E,8,2" << qint64(20000);
    }
    void endsBurstAfterThreeQuietCharacters()
    {
        QFETCH(QString, settings);
        QFETCH(qint64, gapUs);
        const auto parsed = torma::parseSettings(settings.toStdString());
        QVERIFY(parsed);
        const auto gap = torma::quietGapFor(*parsed);
        QCOMPARE(std::chrono::duration_cast<std::chrono::microseconds>(gap).count(), gapUs);
        Bursts bursts(gap);
        add(bursts, "\x5a\x5a", at(0us)); // a reading: a byte alone would be dropped
        Bursts early = bursts;
        QCOMPARE(early.take(at(std::chrono::microseconds(gapUs - 1))), -1);
        QCOMPARE(bursts.take(at(std::chrono::microseconds(gapUs + 1))), 0x5a);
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
        WindowTick window;
        const int ticks = 40;
        std::vector<std::pair<int, QByteArray>> events; // ms, bytes
        std::map<int, int> completedAt;                  // reading -> ms its low byte came
        // Goes one tick beyond the last one, so the line is still sending while the final tick is
        // checked.
        for (int k = 0, sent = phaseMs; sent <= (ticks + 1) * int(kTick.count()); ++k, sent += periodMs) {
            // Values run from 1 to 200 and then start again, so neighbouring readings differ and
            // none equals the 0 the window shows before its first reading.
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
            // The map is ordered by reading number, so the last match is the newest reading that
            // is over.
            for (const auto &[reading, done] : completedAt)
                if (done <= now && std::chrono::milliseconds(now - done) >= kQuietGap)
                    expected = reading;
            int call = 0;
            const auto when = at(std::chrono::milliseconds(now));
            const int value = window([&] { return bursts.take(when + std::chrono::microseconds(call++)); });
            if (expected < 0) {
                QCOMPARE(value, 0);
                continue;
            }
            QCOMPARE(value >> 8, value & 0xff);      // whole
            QCOMPARE(value & 0xff, expected % 200 + 1); // the newest
            const int age = now - completedAt[expected];
            // A newer reading completes one period later and is ready after the quiet gap. The one
            // shown can therefore be no older than the period plus that gap, for which 30 ms is
            // allowed: at most 130 ms for a period of 100 ms.
            QVERIFY2(age <= periodMs + 30, qPrintable(QString("tick %1 shows a reading %2 ms old").arg(tick).arg(age)));
        }
    }

    void boundsWhatIsHeldInFlood()
    {
        Bursts bursts(kQuietGap);
        const QByteArray chunk(512, '\x5a');
        for (int i = 0; i < 1000; ++i) // 512 KiB within 100 ms
            add(bursts, chunk, at(std::chrono::microseconds(i * 100)));
        // The chunks are 0.1 ms apart, so no quiet gap ever ends a burst or frees space; the limit
        // has to hold by itself.
        QVERIFY(bursts.held() <= Bursts::kMaxHeld);
        QCOMPARE(bursts.take(at(100ms)), 0x5a); // a burst that is over, although the line never rests
        QCOMPARE(bursts.take(at(100ms)), 0x5a);
    }

    // A line that never rests, read in chunks of one size (an odd one too: where a bound ends a
    // burst its length says nothing of readings): once the first burst is over, a tick
    // at any moment finds a burst that is over, for both of its calls, also while the oldest
    // bursts go to make room.
    void findsBurstOverAtEveryMomentOfFlood_data()
    {
        QTest::addColumn<int>("chunk");
        for (int chunk : {512, 3000, 3001, 4000, 4096, 16384})
            QTest::addRow("%d-byte chunks", chunk) << chunk;
    }
    void findsBurstOverAtEveryMomentOfFlood()
    {
        QFETCH(int, chunk);
        Bursts bursts(kQuietGap);
        const QByteArray bytes(chunk, '\x5a');
        std::size_t added = 0;
        for (int i = 0; added < 4 * Bursts::kMaxHeld; ++i) {
            const auto now = at(std::chrono::microseconds(i));
            add(bursts, bytes, now);
            added += std::size_t(chunk);
            if (added < Bursts::kLongestBurst + std::size_t(chunk))
                continue; // the first burst may still be arriving
            Bursts tick = bursts;
            const int first = tick.take(now);
            const int second = tick.take(now);
            QVERIFY2(first == 0x5a && second == 0x5a,
                     qPrintable(QString("after %1 bytes: %2 %3").arg(added).arg(first).arg(second)));
        }
    }
};

// All times are passed in as values, so the tests need no event loop and do not wait for a real
// clock.
QTEST_APPLESS_MAIN(TestBursts)
#include "tst_bursts.moc"
