// When the Win32 window's ticks are due: every interval after the start, whatever the timer's
// lateness, with missed ticks dropped.
#include "tickschedule.h"

#include <QtTest>

using namespace std::chrono_literals;
using Duration = TickSchedule::Duration;

class TestTickSchedule : public QObject
{
    Q_OBJECT

private slots:
    void firstTickComesOneIntervalAfterTheStart()
    {
        const TickSchedule schedule(5s, 1014ms);
        QCOMPARE(schedule.untilNext(5s), Duration(1014ms));
        QCOMPARE(schedule.untilNext(5s + 1000ms), Duration(14ms));
        QCOMPARE(schedule.untilNext(5s + 1020ms), Duration::zero()); // overdue: at once
    }

    void latenessDoesNotAddUp_data()
    {
        QTest::addColumn<qint64>("lateUs");
        QTest::newRow("on time") << qint64(0);
        QTest::newRow("a millisecond late") << qint64(1000);
        QTest::newRow("a USER timer's granularity late") << qint64(15625);
        QTest::newRow("just under an interval late") << qint64(1013000);
    }
    void latenessDoesNotAddUp()
    {
        QFETCH(qint64, lateUs);
        const Duration start = 2s;
        TickSchedule schedule(start, 1014ms);
        Duration now = start + schedule.untilNext(start) + std::chrono::microseconds(lateUs);
        for (int tick = 1; tick <= 60; ++tick) {
            const Duration wait = schedule.afterTick(now);
            // The next tick is due exactly tick + 1 intervals after the start.
            QCOMPARE(now + wait, start + (tick + 1) * Duration(1014ms));
            now += wait + std::chrono::microseconds(lateUs);
        }
    }

    void dropsTheTicksThatWereMissed()
    {
        const Duration start = 0s;
        TickSchedule schedule(start, 1000ms);
        // The first tick ran 2.5 intervals late (a long message box, a suspended machine).
        const Duration wait = schedule.afterTick(3500ms);
        QCOMPARE(wait, Duration(500ms));
        QCOMPARE(schedule.afterTick(4000ms), Duration(1000ms));
    }
};

QTEST_APPLESS_MAIN(TestTickSchedule)
#include "tst_tickschedule.moc"
