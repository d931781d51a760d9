// TORMA in processes of their own: through the program's binding on devices whose open or close
// hangs (slow_open.so preloaded), and across fork() with a port open.
#include "pty.h"

#include <QtTest>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// What the scheduler of a busy machine may add to a bound of the library's own.
constexpr int kSlackMs = 700;

QString helper(const QString &name)
{
    return QCoreApplication::applicationDirPath() + "/" + name;
}

// One line of tormaline_probe: a call, its result, how long it took, and the threads and
// descriptors of the process after it.
struct Step
{
    QString call;
    int result = 0;
    int ms = 0;
    int threads = 0;
    int descriptors = 0;
};

} // namespace

class TestTormaProcess : public QObject
{
    Q_OBJECT
private slots:
    void boundsEveryCallWhateverTheDeviceHangs_data()
    {
        QTest::addColumn<QString>("openTakes");  // SLOW_OPEN_SECONDS of every open but the first openAfter
        QTest::addColumn<int>("openAfter");
        QTest::addColumn<QString>("closeTakes"); // SLOW_CLOSE_SECONDS, or none
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<QList<int>>("boundsMs"); // the library's own, before the slack
        QTest::addColumn<int>("noGrowthFrom");    // from this call on: no thread, no descriptor more
        QTest::addColumn<QString>("traced");
        const QString com1 = "OPENCOM=COM1:9600,N,8,1";
        const QString com2 = "OPENCOM=COM2:9600,N,8,1";
        QTest::newRow("open never returns, asked for three times")
            << "never" << 0 << QString() << QStringList{com1, com1, com1, "CLOSECOM"} << QList<int>{0, 0, 0, 0}
            << QList<int>{2900, 0, 0, 0} << 0 << "still hangs; not opened again";
        QTest::newRow("close never returns, then the same port again")
            << QString() << 1 << "never" << QStringList{com1, "CLOSECOM", com1, "CLOSECOM"} << QList<int>{1, 0, 0, 0}
            << QList<int>{0, 400, 0, 0} << 1 << "still hangs; not opened again";
        QTest::newRow("port before hangs in its close, the next one in its open")
            << "never" << 1 << "never" << QStringList{com1, com2, "CLOSECOM"} << QList<int>{1, 0, 0}
            << QList<int>{0, 2900, 0} << 1 << "did not return within 3 s";
    }
    void boundsEveryCallWhateverTheDeviceHangs()
    {
        QFETCH(QString, openTakes);
        QFETCH(int, openAfter);
        QFETCH(QString, closeTakes);
        QFETCH(QStringList, calls);
        QFETCH(QList<int>, results);
        QFETCH(QList<int>, boundsMs);
        QFETCH(int, noGrowthFrom);
        QFETCH(QString, traced);
        PseudoTerminal first, second;
        QVERIFY(first.valid() && second.valid());

        QProcess probe;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TORMA_TRACE", "1");
        environment.insert("TORMA_COM1", QString::fromStdString(first.path()));
        environment.insert("TORMA_COM2", QString::fromStdString(second.path()));
        environment.insert("LD_PRELOAD", helper("slow_open.so"));
        // AddressSanitizer wants its runtime first among the preloaded libraries, and
        // ThreadSanitizer waits a second at exit for the threads still running: here they hang.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        environment.insert("TSAN_OPTIONS", environment.value("TSAN_OPTIONS") + ":atexit_sleep_ms=0");
        environment.insert("SLOW_OPEN_PATH", QString::fromStdString(first.path() + ":" + second.path()));
        environment.insert("SLOW_OPEN_AFTER", QString::number(openAfter));
        environment.insert("SLOW_OPEN_SECONDS", openTakes.isEmpty() ? "0" : openTakes);
        if (!closeTakes.isEmpty())
            environment.insert("SLOW_CLOSE_SECONDS", closeTakes);
        probe.setProcessEnvironment(environment);
        probe.start(helper("tormaline_probe"), calls);
        QVERIFY(probe.waitForStarted());

        // Each call's line as it comes, then the end: the process ends promptly after it.
        QList<Step> steps;
        qint64 end = -1;
        QByteArray pending;
        const auto givenUp = Clock::now() + std::chrono::seconds(30);
        while (end < 0 && Clock::now() < givenUp && probe.state() != QProcess::NotRunning) {
            probe.waitForReadyRead(100);
            pending += probe.readAllStandardOutput();
            for (qsizetype newline; (newline = pending.indexOf('\n')) >= 0; pending.remove(0, newline + 1)) {
                const QList<QByteArray> fields = pending.left(newline).split(' ');
                if (fields.value(0) == "end")
                    end = fields.value(1).toLongLong();
                else if (fields.size() == 5)
                    steps << Step{QString::fromLatin1(fields[0]), fields[1].toInt(), fields[2].toInt(),
                                  fields[3].toInt(), fields[4].toInt()};
            }
        }
        const bool ended = probe.waitForFinished(5000);
        const double endedAfterMs = double(Clock::now().time_since_epoch().count() - end) / 1e6;
        if (!ended) {
            probe.kill();
            probe.waitForFinished();
        }
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        QCOMPARE(steps.size(), calls.size());
        QString figures;
        for (int i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            figures += QString(" %1 %2 ms;").arg(s.call).arg(s.ms);
            QCOMPARE(s.result, results[i]);
            QVERIFY2(s.ms <= boundsMs[i] + kSlackMs,
                     qPrintable(QString("%1 (call %2) took %3 ms").arg(s.call).arg(i).arg(s.ms)));
            if (i > noGrowthFrom) {
                QCOMPARE(s.threads, steps[noGrowthFrom].threads);
                QCOMPARE(s.descriptors, steps[noGrowthFrom].descriptors);
            }
        }
        qInfo("%s ended %.1f ms after the last call", qPrintable(figures), endedAfterMs);
        QVERIFY2(end >= 0 && ended, "the process did not end after its last call");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(endedAfterMs < 1000, qPrintable(QString("the process ended %1 ms after its last call").arg(endedAfterMs)));
        QVERIFY2(err.contains(traced), qPrintable(err));
    }

    // A board unplugged between the open and its settings answers EIO there: the trace says it
    // was lost while opening, not that it refused the settings.
    void tracesHangUpWhileOpeningAsLoss()
    {
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        QProcess probe;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TORMA_TRACE", "1");
        environment.insert("TORMA_COM1", QString::fromStdString(pty.path()));
        environment.insert("LD_PRELOAD", helper("slow_open.so"));
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        environment.insert("SLOW_OPEN_PATH", QString::fromStdString(pty.path()));
        environment.insert("SLOW_OPEN_SECONDS", "0");
        environment.insert("SLOW_SETTINGS_HANG_UP", "1");
        probe.setProcessEnvironment(environment);
        probe.start(helper("tormaline_probe"), {"OPENCOM=COM1:9600,N,8,1", "CLOSECOM"});
        QVERIFY(probe.waitForFinished(30000));
        const QByteArray out = probe.readAllStandardOutput();
        const QByteArray err = probe.readAllStandardError();
        QVERIFY2(out.startsWith("OPENCOM 0 "), out.constData()); // not opened
        QVERIFY2(err.contains(QByteArray::fromStdString(pty.path()) + " lost while opening: settings: Input/output error"),
                 err.constData());
        QVERIFY2(!err.contains("refused"), err.constData());
    }

    void forkedChildLeavesTheParentsPortAlone()
    {
#if defined(__SANITIZE_THREAD__)
        QSKIP("ThreadSanitizer cannot follow a child that starts threads after the fork of a process with threads");
#elif defined(__SANITIZE_ADDRESS__)
        // glibc's malloc is ready in a forked child; this AddressSanitizer's allocator may still
        // be locked by one of the parent's threads there.
        QSKIP("AddressSanitizer's allocator is not locked across fork(): the child may find it held");
#endif
        QProcess probe;
        probe.start(helper("fork_probe"), {});
        QVERIFY(probe.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == 0, qPrintable(err));
        const QStringList lines = QString::fromLatin1(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 23, qPrintable(lines.join('\n') + err));
        int longestClose = 0;
        for (int n = 0; n < 20; ++n) {
            // "child <n> <CLOSECOM ms> <OPENCOM of its own> <the byte it read>"
            const QStringList fields = lines[n].split(' ');
            QVERIFY2(fields.size() == 5 && fields[0] == "child" && fields[1] == QString::number(n),
                     qPrintable(lines[n]));
            longestClose = std::max(longestClose, fields[2].toInt());
            QCOMPARE(fields[3], QString("1"));
            QCOMPARE(fields[4], QString("42"));
        }
        qInfo("longest CLOSECOM in a child: %d ms", longestClose);
        QVERIFY2(longestClose < kSlackMs, "CLOSECOM in the child waited for the parent's thread");
        QCOMPARE(lines.mid(20), QStringList({"parent settings kept 1", "parent reads 1", "parent restored 1"}));
    }
};

QTEST_GUILESS_MAIN(TestTormaProcess)
#include "tst_tormaprocess.moc"
