// The arithmetic and texts of one measurement tick.
#include "reading.h"
#include "readingcases.h"
#include "texts.h"

#include <QtTest>

// Checks the arithmetic and the fixed texts by plain function calls, with no port and no window.
// computesTick takes each shared case through evaluateTick, first the earlier ticks to build up
// the held bytes, then the tick under test, whose bytes, texts and bar width are compared.
class TestReading : public QObject
{
    Q_OBJECT
private slots:
    // Each tick of a case over the arithmetic alone, the held bytes carried from one to the next.
    void computesTick_data()
    {
        QTest::addColumn<ReadingCase>("reading");
        for (const ReadingCase &c : readingCases())
            QTest::newRow(c.name) << c;
    }
    void computesTick()
    {
        QFETCH(ReadingCase, reading);
        HeldBytes held;
        const QList<std::int16_t> earlier = pairedReads(reading.earlier);
        // One tick takes two reads, so the list is walked in pairs and must have an even length;
        // earlier[i + 1] would run past the end of an odd one.
        for (qsizetype i = 0; i < earlier.size(); i += 2)
            held = evaluateTick(held, earlier[i], earlier[i + 1], reading.earlierChecked).held;
        // A read that the case leaves out goes in as -1.
        const TickResult r = evaluateTick(held, reading.reads.value(0, -1), reading.reads.value(1, -1), reading.checked);
        QCOMPARE(int(r.held.high), reading.high);
        QCOMPARE(int(r.held.low), reading.low);
        QCOMPARE(QString::fromStdString(r.frequencyText), QString::fromUtf8(reading.text1));
        QCOMPARE(QString::fromStdString(r.speedText), QString::fromUtf8(reading.text2));
        QCOMPARE(int(r.barWidth), reading.bar);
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
