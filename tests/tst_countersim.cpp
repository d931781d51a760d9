// counter-sim as a person and the tests use it: its device, its readings, its end.
#include "countersim.h"
#include "pty.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <csignal>

namespace {

// At least `count` bytes that the simulator sends on the device at `link` from now on, or what
// came within three seconds.
QByteArray received(const QString &link, int count)
{
    const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    tcflush(fd, TCIFLUSH);
    QByteArray got;
    QDeadlineTimer deadline(3000);
    while (got.size() < count && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 100};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char chunk[64];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, n);
    }
    ::close(fd);
    return got;
}

} // namespace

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

        const QByteArray got = received(sim.link(), 12);
        const QByteArray cycle("\x00\x0a\x01\x02\xff\xff", 6);
        QVERIFY2((cycle + cycle).contains(got.left(6)), qPrintable(got.toHex(' '))); // a whole cycle, in order

        ::kill(pid_t(sim.process().processId()), SIGTERM);
        QVERIFY(sim.process().waitForFinished(3000));
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
        QVERIFY(!QFileInfo::exists(sim.link())); // the link goes with it
    }

    void sendsHexBytesAsGiven_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("pairs without spaces") << "000a" << QByteArray("\x00\x0a", 2);
        QTest::newRow("digits above 9 in pairs") << "1020fF" << QByteArray("\x10\x20\xff", 3);
        QTest::newRow("spaced, one digit or two") << "0 0a ff" << QByteArray("\x00\x0a\xff", 3);
    }
    void sendsHexBytesAsGiven()
    {
        QFETCH(QString, hex);
        QFETCH(QByteArray, bytes);
        CounterSim sim;
        QVERIFY(sim.start({"--hex", hex, "--period-ms", "20"}));
        const QByteArray got = received(sim.link(), 2 * int(bytes.size()));
        // Each period sends the bytes once: two periods in a row hold them whole, in order.
        const QByteArray twoPeriods = got.left(2 * bytes.size());
        QVERIFY2(twoPeriods.size() == 2 * bytes.size() && (bytes + bytes + bytes).contains(twoPeriods),
                 qPrintable(got.toHex(' ')));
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
        QTest::newRow("not hexadecimal") << QStringList{"--hex", "0g"} << 2 << "bad --hex";
        QTest::newRow("three digits in a spaced byte") << QStringList{"--hex", "00 100"} << 2 << "bad --hex";
        QTest::newRow("missing value") << QStringList{"--period-ms"} << 2 << "needs a value";
        QTest::newRow("minus zero reading") << QStringList{"--hz", "-0"} << 2 << "bad --hz";
        QTest::newRow("minus zero in a list") << QStringList{"--list", "5,-0"} << 2 << "bad --list entry";
        QTest::newRow("minus zero sweep start") << QStringList{"--sweep", "-0:9"} << 2 << "bad sweep start";
        QTest::newRow("minus zero count") << QStringList{"--count", "-0"} << 2 << "bad --count";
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
