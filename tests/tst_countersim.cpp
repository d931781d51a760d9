// counter-sim as a person and the tests use it: its device, its readings, its end.
#include "countersim.h"
#include "pty.h"

#include <QtTest>

#include <fcntl.h>
#include <termios.h>

#include <csignal>

class TestCounterSim : public QObject
{
    Q_OBJECT
private slots:
    void sendsReadingsHighByteFirstAndEndsCleanly()
    {
        CounterSim sim;
        QVERIFY(sim.start({"--list", "10,258,65535", "--period-ms", "20"}));
        const QString device = QString::fromLocal8Bit(sim.process().readLine()).trimmed();
        QVERIFY(device.startsWith("/dev/pts/"));
        QCOMPARE(QFileInfo(sim.link()).symLinkTarget(), device);

        const int fd = ::open(sim.link().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        tcflush(fd, TCIFLUSH);
        QByteArray got;
        QDeadlineTimer deadline(3000);
        while (got.size() < 12 && !deadline.hasExpired()) {
            char chunk[64];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0)
                got.append(chunk, n);
            else
                QTest::qSleep(5);
        }
        ::close(fd);
        const QByteArray cycle("\x00\x0a\x01\x02\xff\xff", 6);
        QVERIFY2((cycle + cycle).contains(got.left(6)), qPrintable(got.toHex(' '))); // a whole cycle, in order

        ::kill(pid_t(sim.process().processId()), SIGTERM);
        QVERIFY(sim.process().waitForFinished(3000));
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
        QVERIFY(!QFileInfo::exists(sim.link())); // the link goes with it
    }

    void explainsItselfAndRefusesNonsense_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "TORMA_COM1";
        QTest::newRow("unknown option") << QStringList{"--hertz", "5"} << 2 << "unknown option";
        QTest::newRow("reading out of range") << QStringList{"--hz", "65536"} << 2 << "bad --hz";
        QTest::newRow("odd hex digits") << QStringList{"--hex", "0a0"} << 2 << "bad --hex";
        QTest::newRow("missing value") << QStringList{"--period-ms"} << 2 << "needs a value";
    }
    void explainsItselfAndRefusesNonsense()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        QProcess sim;
        sim.start(qEnvironmentVariable("COUNTER_SIM"), arguments);
        QVERIFY(sim.waitForFinished(3000));
        QTEST(sim.exitCode(), "exitCode");
        const QString output = QString::fromLocal8Bit(sim.readAllStandardOutput() + sim.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestCounterSim)
#include "tst_countersim.moc"
