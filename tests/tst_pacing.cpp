// The simulated board's pacing: how long it waits for the wall clock, in whole cycles of its
// 16 MHz clock, from the first cycle to cycle counts far beyond an hour.
#include "pacing.h"

#include <QtTest>

#include <cstdint>

namespace {

using BoardPacing = Pacing<16'000'000>;
constexpr std::uint64_t kSecond = 16'000'000;    // cycles
// 80,000 cycles at 62.5 ns each, which is exactly kSliceNs, so the rows a slice ahead involve no
// rounding.
constexpr std::uint64_t kSlice = kSecond / 200;  // 5 ms
constexpr qint64 kSliceNs = 5'000'000;
constexpr qint64 kSecondNs = 1'000'000'000;

} // namespace

// The two conversions round in opposite directions: wait() up, cyclesIn() down. After the wait has
// passed, the cycle waited for therefore counts as reached.
class TestPacing : public QObject
{
    Q_OBJECT
private slots:
    void waitsUntilTheSimulationIsDue_data()
    {
        QTest::addColumn<quint64>("cycle");
        QTest::addColumn<qint64>("elapsedNs");
        QTest::addColumn<qint64>("waitNs");
        QTest::newRow("at the start, a slice ahead") << quint64(kSlice) << qint64(0) << kSliceNs;
        QTest::newRow("due to the cycle") << quint64(kSecond) << kSecondNs << qint64(0);
        QTest::newRow("late") << quint64(kSecond) << 2 * kSecondNs << qint64(0);
        // Rounded down to 62 ns, the wait would end before the cycle is due, as cyclesIn() counts
        // 0 cycles at 62 ns and 1 at 63.
        QTest::newRow("one cycle ahead: 62.5 ns, rounded up") << quint64(kSecond + 1) << kSecondNs << qint64(63);
        // 2^64 / 10^9 cycles: where cycles times 10^9 left 64 bits, after 1152.92 s.
        QTest::newRow("19.2 minutes, the first cycle past the old overflow, a slice ahead")
            << quint64(18'446'744'074 + kSlice) << qint64(1'152'921'504'625) << kSliceNs;
        // 1200 s are 19.2 * 10^9 cycles; times 10^9 that no longer fits 64 bits, yet the wait must
        // still be exactly one slice.
        QTest::newRow("20 minutes, a slice ahead") << quint64(1200 * kSecond + kSlice) << 1200 * kSecondNs << kSliceNs;
        QTest::newRow("a year, due") << quint64(365ull * 86400 * kSecond) << qint64(365ll * 86400) * kSecondNs
                                     << qint64(0);
        QTest::newRow("a year, a slice ahead") << quint64(365ull * 86400 * kSecond + kSlice)
                                               << qint64(365ll * 86400) * kSecondNs << kSliceNs;
        // This many cycles last about 1.15 * 10^21 ns, more than a qint64 holds, so the result has
        // to be capped at one second and not wrap.
        QTest::newRow("the last cycle count, at most a second") << std::numeric_limits<quint64>::max() << qint64(0)
                                                                << kSecondNs;
        // A simulation that lags by any amount gets a wait of 0, not a negative one.
        QTest::newRow("the wall clock far beyond the simulation") << quint64(kSlice)
                                                                  << std::numeric_limits<qint64>::max() << qint64(0);
        // Negative elapsed time counts as 0: the wait stays 5,000,000 ns and does not grow to
        // 5,000,001.
        QTest::newRow("a wall clock before the start") << quint64(kSlice) << qint64(-1) << kSliceNs;
    }
    void waitsUntilTheSimulationIsDue()
    {
        QFETCH(quint64, cycle);
        QFETCH(qint64, elapsedNs);
        QFETCH(qint64, waitNs);
        QCOMPARE(qint64(BoardPacing::wait(cycle, std::chrono::nanoseconds(elapsedNs)).count()), waitNs);
    }

    void countsWholeCyclesOfTheWallClock_data()
    {
        QTest::addColumn<qint64>("elapsedNs");
        QTest::addColumn<quint64>("cycles");
        QTest::newRow("none at the start") << qint64(0) << quint64(0);
        QTest::newRow("62 ns: not yet a cycle") << qint64(62) << quint64(0);
        QTest::newRow("63 ns: one cycle") << qint64(63) << quint64(1);
        QTest::newRow("a second") << kSecondNs << quint64(kSecond);
        QTest::newRow("the old overflow") << qint64(1'152'921'504'625) << quint64(18'446'744'074);
        // 9,223,372,036,854,775,807 ns * 16 / 1000 is 147,573,952,589,676,412.9, rounded down. The
        // product before the division exceeds 64 bits, so a plain multiplication first would give
        // a wrong count.
        QTest::newRow("292 years, the wall clock's largest")
            << std::numeric_limits<qint64>::max() << quint64(147'573'952'589'676'412);
    }
    void countsWholeCyclesOfTheWallClock()
    {
        QFETCH(qint64, elapsedNs);
        QFETCH(quint64, cycles);
        // The cast gives both sides the same type, which QCOMPARE needs to compare them and to
        // print them on failure.
        QCOMPARE(quint64(BoardPacing::cyclesIn(std::chrono::nanoseconds(elapsedNs))), cycles);
    }
};

QTEST_APPLESS_MAIN(TestPacing)
#include "tst_pacing.moc"
