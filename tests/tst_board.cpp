// The counter's firmware on the simulated chip (counter-board), as a program sees it on the line:
// what each gate counts, how often a reading comes, and that nothing else is ever sent.
#include "counterboard.h"
#include "countersim.h"

#include <QtTest>


class TestBoard : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Only the refusals need no firmware.
        const bool firmwareToo = QTest::currentTestFunction() != QByteArray("explainsItselfAndRefusesNonsense");
        if (const QString missing = counterBoardMissing(firmwareToo); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    void countsEachGateOnceASecond_data()
    {
        QTest::addColumn<int>("hz");
        QTest::addColumn<int>("reading");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("no signal") << 0 << 0 << 0;
        QTest::newRow("1 Hz") << 1 << 1 << 1;
        QTest::newRow("10 Hz") << 10 << 10 << 1;
        QTest::newRow("1234 Hz, high byte 4") << 1234 << 1234 << 1;
        QTest::newRow("50000 Hz") << 50000 << 50000 << 1;
        QTest::newRow("70000 Hz, beyond the largest reading") << 70000 << 65535 << 0;
    }
    void countsEachGateOnceASecond()
    {
        QFETCH(int, hz);
        QFETCH(int, reading);
        QFETCH(int, tolerance);
        constexpr int kReadings = 5;

        // Six simulated seconds hold five whole gates; the board then ends by itself.
        CounterSim board("COUNTER_BOARD", "counter-board");
        QVERIFY(board.start(counterFirmware() << "--hz" << QString::number(hz) << "--seconds" << "6" << "--verbose"));
        const Received line = receive(board.link(), 2 * kReadings, 15000);
        QVERIFY(board.process().waitForFinished(10000));
        QCOMPARE(board.process().exitCode(), 0);
        const QList<Sent> sent = sentBytes(board.process().readAllStandardError());

        // On the line exactly what the chip sent, and the chip sent two bytes a gate, the
        // first of them only once the first gate had closed.
        QByteArray sentLine;
        for (const Sent &s : sent)
            sentLine.append(char(s.byte));
        QCOMPARE(line.bytes.toHex(' '), sentLine.toHex(' '));
        QCOMPARE(sent.size(), 2 * kReadings);
        QVERIFY2(sent.first().cycle >= kBoardClock, qPrintable(QString::number(sent.first().cycle)));

        for (int i = 0; i < kReadings; ++i) {
            const Sent &high = sent[2 * i];
            const Sent &low = sent[2 * i + 1];
            const int value = high.byte * 256 + low.byte;
            QVERIFY2(qAbs(value - reading) <= tolerance, qPrintable(QString("reading %1: %2").arg(i).arg(value)));
            QVERIFY2(low.cycle - high.cycle < kBoardClock / 100, "the two bytes of a reading belong together");
            // The gate is exact in the chip's own time: a reading every 16 000 000 cycles, give
            // or take the few cycles by which an interrupt's entry varies.
            if (i > 0) {
                const qint64 spacing = high.cycle - sent[2 * i - 2].cycle;
                QVERIFY2(qAbs(spacing - kBoardClock) <= 64, qPrintable(QString("spacing %1 cycles").arg(spacing)));
            }
        }

        // And in real time: paced to the wall clock, the readings come once a second (1 %),
        // measured over four spacings so that one late wake-up of this process does not count.
        const qint64 spanMs = (line.atUs[2 * (kReadings - 1)] - line.atUs[0]) / 1000;
        QVERIFY2(qAbs(spanMs - (kReadings - 1) * 1000) <= (kReadings - 1) * 10,
                 qPrintable(QString("%1 readings in %2 ms").arg(kReadings).arg(spanMs)));
    }

    void stepsThroughASweepOnceASecond()
    {
        // Unpaced, the board is through in a moment: what it sent is taken from its report.
        CounterSim board("COUNTER_BOARD", "counter-board");
        QVERIFY(board.start(counterFirmware() << "--sweep" << "100:300:100" << "--seconds" << "6" << "--no-pace"
                                              << "--verbose"));
        QVERIFY(board.process().waitForFinished(10000));
        const QList<Sent> sent = sentBytes(board.process().readAllStandardError());
        const QList<int> steps{100, 200, 300, 200, 100};
        QCOMPARE(sent.size(), 2 * steps.size());
        for (int i = 0; i < steps.size(); ++i) {
            const int reading = sent[2 * i].byte * 256 + sent[2 * i + 1].byte;
            QVERIFY2(qAbs(reading - steps[i]) <= 1, qPrintable(QString("reading %1: %2").arg(i).arg(reading)));
        }
    }

    void explainsItselfAndRefusesNonsense_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "TORMA_COM1";
        QTest::newRow("no firmware file") << QStringList{"--firmware", "/nonexistent/counter.elf"} << 2
                                          << "no firmware at /nonexistent/counter.elf";
        QTest::newRow("a program for this machine") << QStringList{"--firmware", QCoreApplication::applicationFilePath()}
                                                    << 2 << "not an AVR firmware";
        QTest::newRow("unknown option") << QStringList{"--hertz", "5"} << 2 << "unknown option";
        QTest::newRow("frequency out of range") << QStringList{"--hz", "4000001"} << 2 << "bad --hz";
        QTest::newRow("sweep without end") << QStringList{"--sweep", "10"} << 2 << "bad --sweep";
        QTest::newRow("missing value") << QStringList{"--link"} << 2 << "needs a value";
    }
    void explainsItselfAndRefusesNonsense()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        QProcess board;
        board.start(qEnvironmentVariable("COUNTER_BOARD"), arguments);
        QVERIFY(board.waitForFinished(5000));
        QTEST(board.exitCode(), "exitCode");
        const QString output = QString::fromLocal8Bit(board.readAllStandardOutput() + board.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestBoard)
#include "tst_board.moc"
