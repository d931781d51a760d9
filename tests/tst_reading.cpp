// The arithmetic and texts of one measurement tick.
#include "reading.h"
#include "texts.h"

#include <QtTest>

class TestReading : public QObject
{
    Q_OBJECT
private slots:
    void computesTick_data()
    {
        QTest::addColumn<int>("heldHigh");
        QTest::addColumn<int>("heldLow");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("low");
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("text2");
        QTest::addColumn<int>("bar");

        QTest::newRow("no bytes ever, unchecked") << 0 << 0 << -1 << -1 << false << 0 << 0 << " 0 Hz" << "" << 0;
        QTest::newRow("no bytes ever, checked") << 0 << 0 << -1 << -1 << true << 0 << 0 << " 0 Hz" << " 0 U / min" << 0;
        QTest::newRow("bytes 0 and 10") << 0 << 0 << 0 << 10 << true << 0 << 10 << " 10 Hz" << " 600 U / min" << 600;
        QTest::newRow("bytes 0 and 10, unchecked") << 0 << 0 << 0 << 10 << false << 0 << 10 << " 10 Hz" << "" << 0;
        QTest::newRow("bytes 1 and 0, capped") << 0 << 0 << 1 << 0 << true << 1 << 0 << " 256 Hz" << " 5000 U / min" << 5000;
        QTest::newRow("bytes 255 and 255") << 0 << 0 << 255 << 255 << true << 255 << 255 << " 65535 Hz" << " 5000 U / min" << 5000;
        QTest::newRow("83 Hz, just under the cap") << 0 << 0 << 0 << 83 << true << 0 << 83 << " 83 Hz" << " 4980 U / min" << 4980;
        QTest::newRow("84 Hz, just over the cap") << 0 << 0 << 0 << 84 << true << 0 << 84 << " 84 Hz" << " 5000 U / min" << 5000;
        QTest::newRow("only one byte: it is the high byte") << 0 << 7 << 1 << -1 << false << 1 << 7 << " 263 Hz" << "" << 0;
        QTest::newRow("nothing waiting repeats the last reading") << 0 << 50 << -1 << -1 << true << 0 << 50 << " 50 Hz" << " 3000 U / min" << 3000;
        QTest::newRow("results below -1 change nothing") << 2 << 3 << -2 << -32768 << false << 2 << 3 << " 515 Hz" << "" << 0;
        QTest::newRow("values above 255 enter unchanged") << 0 << 0 << 300 << 1000 << false << 300 << 1000 << " 77800 Hz" << "" << 0;
        QTest::newRow("largest 16-bit results do not overflow") << 0 << 0 << 32767 << 32767 << true << 32767 << 32767 << " 8421119 Hz" << " 5000 U / min" << 5000;
    }
    void computesTick()
    {
        QFETCH(int, heldHigh);
        QFETCH(int, heldLow);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, checked);
        const TickResult r = evaluateTick({heldHigh, heldLow}, std::int16_t(first), std::int16_t(second), checked);
        QTEST(int(r.held.high), "high");
        QTEST(int(r.held.low), "low");
        QTEST(QString::fromStdString(r.frequencyText), "text1");
        QTEST(QString::fromStdString(r.speedText), "text2");
        QTEST(int(r.barWidth), "bar");
    }

    void namesPortsAndMessages()
    {
        QCOMPARE(texts::settingsFor(1), std::string("COM1:9600,N,8,1"));
        QCOMPARE(texts::settingsFor(9), std::string("COM9:9600,N,8,1"));
        QCOMPARE(std::string(texts::kFallbackSettings), std::string("COM2:9600,N,8,1:"));
        QCOMPARE(QString::fromStdString(texts::portUnavailable(5)), QString("COM5 nicht verfügbar"));
        QCOMPARE(QString::fromUtf8(texts::kNoPortAvailable), QString("Schnittstelle nicht verfügbar"));
    }
};

QTEST_APPLESS_MAIN(TestReading)
#include "tst_reading.moc"
