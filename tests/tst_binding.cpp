// The binding loads TORMA by name on its first call and reports when it cannot.
#include "pty.h"
#include "tormaline.h"

#include <QtTest>

#include <stdexcept>

namespace {

// TormaLine takes a function to call when loading fails; the tests in this process pass one that
// throws LoadFailure, so a failed load can be caught and its reason read. The binding's default
// report ends the process, so that case runs in a separate probe program, judged by its exit code
// and output. Pseudo-terminals stand in for the serial port.
struct LoadFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void throwFailure(const std::string &reason)
{
    throw LoadFailure(reason);
}

// The build that lacks CLOSECOM. The path starts from the test program's own folder, so the
// working directory does not matter.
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
        pty.becomePort(1);
        TormaLine line(throwFailure);
        QVERIFY(line.OPENCOM("COM1:9600,N,8,1") != 0);
        line.RTS(1);
        line.DTR(1);
        // The length is given because the first byte is NUL, at which a plain string would end.
        QVERIFY(pty.send(QByteArray("\x00\x0a", 2)));
        QCOMPARE(nextByte([&] { return line.READBYTE(); }), 0);
        QCOMPARE(line.READBYTE(), std::int16_t(10));
        line.CLOSECOM();
        // With the port closed the result is -1, distinct from the 0 that was a real byte above.
        QCOMPARE(line.READBYTE(), std::int16_t(-1));
    }

    void reportsWhatCannotBeLoaded_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("reasonNames");
        QTest::newRow("no library") << "libTORMA-missing.so.1" << "libTORMA-missing.so.1";
        // The test calls OPENCOM, yet the reason must name CLOSECOM: a missing entry point has to
        // show at the first call, not when it is itself needed.
        QTest::newRow("an entry point missing") << partialLibrary() << "CLOSECOM";
    }
    void reportsWhatCannotBeLoaded()
    {
        QFETCH(QString, library);
        QFETCH(QString, reasonNames);
        // Constructing the line with an unusable library must not fail; only the call inside the
        // try may throw.
        TormaLine line(throwFailure, library.toStdString());
        try {
            line.OPENCOM("COM1:9600,N,8,1");
            QFAIL("OPENCOM returned although TORMA could not be loaded");
        } catch (const LoadFailure &failure) {
            const QString reason = QString::fromStdString(failure.what());
            QVERIFY2(reason.contains("TORMA") && reason.contains(reasonNames), qPrintable(reason));
        }
    }

    // The binding's own report ends the program. The probe's private copy is taken first, by its
    // full path; a copy of the probe without one searches by name and finds the partial build.
    void defaultReportEndsTheProgram_data()
    {
        QTest::addColumn<QString>("libraryPath");
        QTest::addColumn<bool>("moved"); // a copy of the probe, without TORMA beside it
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("stderrNames");
        // LD_LIBRARY_PATH takes folders, so the file name is dropped.
        const QString partial = QFileInfo(partialLibrary()).path();
        QTest::newRow("built library beside the program") << QString() << false << true << QString();
        QTest::newRow("another build first on LD_LIBRARY_PATH, the own copy taken") << partial << false << true << QString();
        QTest::newRow("no copy beside the program, another build on LD_LIBRARY_PATH")
            << partial << true << false << "CLOSECOM";
    }
    void defaultReportEndsTheProgram()
    {
        QFETCH(QString, libraryPath);
        QFETCH(bool, moved);
        QFETCH(bool, succeeds);
        QFETCH(QString, stderrNames);
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        QString program = QCoreApplication::applicationDirPath() + "/tormaline_probe";
        // Declared before the probe, so the folder is removed only after the process object is
        // gone.
        QTemporaryDir elsewhere;
        if (moved) {
            QVERIFY(QDir(elsewhere.path()).mkdir("bin"));
            QVERIFY(QFile::copy(program, elsewhere.filePath("bin/tormaline_probe")));
            program = elsewhere.filePath("bin/tormaline_probe");
        }
        QProcess probe;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TORMA_COM1", QString::fromStdString(pty.path()));
        // With an empty path the variable stays as inherited.
        if (!libraryPath.isEmpty())
            environment.insert("LD_LIBRARY_PATH", libraryPath);
        probe.setProcessEnvironment(environment);
        probe.start(program);
        // False after 10 s, or if the probe never started.
        QVERIFY(probe.waitForFinished(10000));
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        // Checked first, because the exit code means nothing after a crash.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit); // reported, not crashed
        if (succeeds) {
            QCOMPARE(probe.exitCode(), 0);
            QCOMPARE(probe.readAllStandardOutput(), QByteArray("opened 1\n"));
        } else {
            // Failure may use any non-zero code, but stderr must name both TORMA and the missing
            // entry point.
            QVERIFY(probe.exitCode() != 0);
            QVERIFY2(err.contains("TORMA") && err.contains(stderrNames), qPrintable(err));
        }
    }
};

// Creates a QCoreApplication without a GUI, which applicationDirPath needs.
QTEST_GUILESS_MAIN(TestBinding)
#include "tst_binding.moc"
