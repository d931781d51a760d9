// The binding loads TORMA by name on its first call and reports when it cannot.
#include "pty.h"
#include "tormaline.h"

#include <QtTest>

#include <stdexcept>

namespace {

// A type of its own, so that the catch below takes the binding's report and lets other exceptions
// fail the test.
struct LoadFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Passed to TormaLine as its report function. Throwing leaves the failed call at once, where the
// default report would end the test program.
void throwFailure(const std::string &reason)
{
    throw LoadFailure(reason);
}

// Has the same file name as the real library but lies in its own folder, so it can be given as a
// path or put on the loader's search path.
QString partialLibrary()
{
    return QCoreApplication::applicationDirPath() + "/partial/libTORMA.so.1";
}

} // namespace

class TestBinding : public QObject
{
    Q_OBJECT
private slots:
    void findsAndCallsTheBuiltLibrary()
    {
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        // Has to come before OPENCOM, so that COM1 leads to this terminal when the port is opened.
        pty.becomePort(1);
        TormaLine line(throwFailure);
        QVERIFY(line.OPENCOM("COM1:9600,N,8,1") != 0);
        line.RTS(1);
        line.DTR(1);
        // The explicit length is needed because the first byte is NUL, which would end a plain C
        // string before anything was sent.
        QVERIFY(pty.send(QByteArray("\x00\x0a", 2)));
        QCOMPARE(nextByte([&] { return line.READBYTE(); }), 0);
        QCOMPARE(line.READBYTE(), std::int16_t(10));
        line.CLOSECOM();
        // After closing, -1 says that there is no byte; the 0 read above was a real one.
        QCOMPARE(line.READBYTE(), std::int16_t(-1));
    }

    void reportsWhatCannotBeLoaded_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("reasonNames");
        QTest::newRow("no library") << "libTORMA-missing.so.1" << "libTORMA-missing.so.1";
        QTest::newRow("an entry point missing") << partialLibrary() << "CLOSECOM";
    }
    void reportsWhatCannotBeLoaded()
    {
        QFETCH(QString, library);
        QFETCH(QString, reasonNames);
        // Stands outside the try block, since loading is expected to fail at the first call and
        // not here.
        TormaLine line(throwFailure, library.toStdString());
        try {
            // The second row expects the report to name CLOSECOM although OPENCOM is called, so a
            // missing entry point has to show at the first call, whichever that is.
            line.OPENCOM("COM1:9600,N,8,1");
            QFAIL("OPENCOM returned although TORMA could not be loaded");
        } catch (const LoadFailure &failure) {
            const QString reason = QString::fromStdString(failure.what());
            QVERIFY2(reason.contains("TORMA") && reason.contains(reasonNames), qPrintable(reason));
        }
    }

    void defaultReportEndsTheProgram_data()
    {
        QTest::addColumn<QString>("libraryPath");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("stderrNames");
        QTest::newRow("built library beside the program") << QString() << true << QString();
        QTest::newRow("another build first on LD_LIBRARY_PATH")
            << QFileInfo(partialLibrary()).path() << false << "CLOSECOM";
    }
    // The default report ends the process, so it is observed in a separate probe program through
    // its exit code and its error output.
    void defaultReportEndsTheProgram()
    {
        QFETCH(QString, libraryPath);
        QFETCH(bool, succeeds);
        QFETCH(QString, stderrNames);
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        QProcess probe;
        auto environment = QProcessEnvironment::systemEnvironment();
        // The probe inherits no port setting from this process's objects; the variable tells it
        // which terminal is its COM1.
        environment.insert("TORMA_COM1", QString::fromStdString(pty.path()));
        if (!libraryPath.isEmpty())
            environment.insert("LD_LIBRARY_PATH", libraryPath);
        probe.setProcessEnvironment(environment);
        probe.start(QCoreApplication::applicationDirPath() + "/tormaline_probe");
        QVERIFY(probe.waitForFinished(10000));
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit); // reported, not crashed
        if (succeeds) {
            QCOMPARE(probe.exitCode(), 0);
            QCOMPARE(probe.readAllStandardOutput(), QByteArray("opened 1\n"));
        } else {
            QVERIFY(probe.exitCode() != 0);
            QVERIFY2(err.contains("TORMA") && err.contains(stderrNames), qPrintable(err));
        }
    }
};

// The tests need a QCoreApplication for applicationDirPath(), but no graphical one.
QTEST_GUILESS_MAIN(TestBinding)
#include "tst_binding.moc"
