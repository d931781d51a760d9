// Where the trace goes: only into the standard error that the process had when the library was
// loaded, never into a descriptor that took the number 2 after it (the program's own file when
// standard error was closed at the start, or one opened close-on-exec, as the library's own, the
// loader's and the toolkit's are). Each case in a process of its own (support/trace_probe.cpp).
#include <QtTest>

class TestTrace : public QObject
{
    Q_OBJECT
private slots:
    void writesOnlyIntoStandardError_data()
    {
        QTest::addColumn<bool>("closedAtStart");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("written");
        QTest::newRow("the program put a file in place of standard error") << false << "plain" << true;
        QTest::newRow("standard error closed at the start, the program's file took number 2") << true << "plain" << false;
        QTest::newRow("a close-on-exec descriptor took number 2") << false << "cloexec" << false;
    }
    void writesOnlyIntoStandardError()
    {
        QFETCH(bool, closedAtStart);
        QFETCH(QString, mode);
        QFETCH(bool, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("file");
        {
            QFile create(file);
            QVERIFY(create.open(QIODevice::WriteOnly));
        }
        const QString probe = QCoreApplication::applicationDirPath() + "/trace_probe";
        QProcess run;
        if (closedAtStart)
            run.start("/bin/sh", {"-c", "exec 2>&- \"$0\" \"$1\" \"$2\"", probe, file, mode});
        else
            run.start(probe, {file, mode});
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        QFile result(file);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QByteArray text = result.readAll();
        QCOMPARE(text, written ? QByteArray("TORMA: a line of the trace\n") : QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
