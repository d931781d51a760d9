// The program as a process: it ends cleanly on the signals of a logout, Ctrl+C and kill, giving
// the port its settings back, and it loads its own TORMA, never a stray copy in the current
// directory. Runs the built program and, under CTest, the installed one.
#include "pty.h"

#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kPlantedStatus = 42; // planted_torma.c's exit status

QString builtProgram() { return QCoreApplication::applicationDirPath() + "/../bin/frequenz"; }

// The port side of a pseudo-terminal as a shell leaves it: canonical input, echo, signals,
// output processing, at 4800 baud, so that a change to any of them shows.
termios cookedSettings(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    tcsetattr(fd, TCSANOW, &t);
    tcgetattr(fd, &t);
    return t;
}

bool sameSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
        && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b)
        && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

termios settingsOf(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

// The program, run offscreen with TORMA tracing, with its stderr gathered as it comes.
class Program
{
public:
    Program(const QString &path, const QString &com1, const QString &folder = {}, const QString &libraryPath = {},
            const QProcessEnvironment &extra = {})
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(extra);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("TORMA_TRACE", "1");
        environment.insert("TORMA_COM1", com1);
        environment.insert("TORMA_COM2", com1 + "-missing");
        environment.remove("LD_LIBRARY_PATH");
        if (!libraryPath.isEmpty())
            environment.insert("LD_LIBRARY_PATH", libraryPath);
        m_process.setProcessEnvironment(environment);
        if (!folder.isEmpty())
            m_process.setWorkingDirectory(folder);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError()); });
        m_process.start(path, QStringList{});
        m_process.waitForStarted(5000);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }
    const QString &err() const { return m_stderr; }
    bool running() const { return m_process.state() == QProcess::Running; }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

    // Waits until the program ended and gathers the last of its stderr.
    bool finished(int ms = 10000)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms))
            return false;
        m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
        return true;
    }

private:
    QProcess m_process;
    QString m_stderr;
};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT
private slots:
    void signalRunsTheClosingActionAndRestoresThePort_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM (kill)") << int(SIGTERM);
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
        QTest::newRow("SIGHUP (logout)") << int(SIGHUP);
    }
    void signalRunsTheClosingActionAndRestoresThePort()
    {
        QFETCH(int, signalNumber);
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        // Held open by the test, so that the settings outlive the program's descriptor.
        const int port = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(port >= 0);
        const termios cooked = cookedSettings(port);

        Program program(builtProgram(), QString::fromStdString(pty.path()));
        QTRY_VERIFY_WITH_TIMEOUT(program.err().contains("TORMA: DTR(1)") || !program.running(), 10000);
        QVERIFY2(program.running(), qPrintable(program.err()));
        QVERIFY(!sameSettings(settingsOf(port), cooked)); // the program made the port raw

        program.signal(signalNumber);
        QVERIFY2(program.finished(), qPrintable(program.err()));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QCOMPARE(program.err().count("TORMA: CLOSECOM:"), 1); // the closing action, once
        QVERIFY(sameSettings(settingsOf(port), cooked));
        ::close(port);
    }

    void signalEndsAStartupMessageToo()
    {
        // Neither COM1 nor COM2 opens: the start-up waits in "COM2 nicht verfügbar".
        QTemporaryDir folder;
        const QString missing = folder.filePath("com1");
        Program program(builtProgram(), missing);
        QTRY_VERIFY_WITH_TIMEOUT(program.err().count(missing + "-missing failed") >= 2 || !program.running(), 10000);
        QVERIFY2(program.running(), qPrintable(program.err()));

        program.signal(SIGTERM);
        QVERIFY2(program.finished(), qPrintable(program.err()));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
    }

    // A device whose open or close never returns (slow_open.so preloaded) holds up neither the
    // end nor the closing action.
    void signalEndsTheProgramWhateverTheDeviceHangs_data()
    {
        QTest::addColumn<QString>("hangs");
        QTest::newRow("open never returns") << "open";
        QTest::newRow("close never returns") << "close";
    }
    void signalEndsTheProgramWhateverTheDeviceHangs()
    {
        QFETCH(QString, hangs);
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        const QString com1 = QString::fromStdString(pty.path());
        QProcessEnvironment slow;
        slow.insert("LD_PRELOAD", QCoreApplication::applicationDirPath() + "/slow_open.so");
        // AddressSanitizer wants its runtime first among the preloaded libraries.
        slow.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        slow.insert("SLOW_OPEN_PATH", com1);
        if (hangs == "open") {
            slow.insert("SLOW_OPEN_AFTER", "0");
            slow.insert("SLOW_OPEN_SECONDS", "never");
        } else {
            slow.insert("SLOW_CLOSE_SECONDS", "never");
        }
        Program program(builtProgram(), com1, {}, {}, slow);
        // Given up on COM1 and waiting in "COM2 nicht verfügbar", or running on COM1.
        const QString ready = hangs == "open" ? com1 + "-missing failed" : "TORMA: DTR(1)";
        QTRY_VERIFY_WITH_TIMEOUT(program.err().count(ready) >= (hangs == "open" ? 2 : 1) || !program.running(), 15000);
        QVERIFY2(program.running(), qPrintable(program.err()));

        QElapsedTimer ending;
        ending.start();
        program.signal(SIGTERM);
        QVERIFY2(program.finished(), qPrintable(program.err()));
        const qint64 ms = ending.elapsed();
        qInfo("ended %lld ms after SIGTERM", static_cast<long long>(ms));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QCOMPARE(program.err().count("TORMA: CLOSECOM"), hangs == "close" ? 1 : 0);
        QVERIFY2(ms < 1000, qPrintable(program.err()));
    }

    // The program loads the TORMA beside it by its full path; only where that copy is missing
    // does the loader search by name, and never where LD_LIBRARY_PATH would make that search
    // take the current directory (an empty or relative entry). Each run starts in a folder
    // holding a planted libTORMA.so.1.
    void loadsOnlyItsOwnTorma_data()
    {
        QTest::addColumn<QString>("program");     // built, installed, or moved: a copy without its private folder
        QTest::addColumn<QString>("libraryPath"); // "": unset; "planted": the planted library's folder
        QTest::addColumn<QString>("loads");       // own, planted, or none
        QTest::newRow("built program, stray copy in the current directory") << "built" << "" << "own";
        QTest::newRow("installed program, stray copy in the current directory") << "installed" << "" << "own";
        QTest::newRow("built program, LD_LIBRARY_PATH \":/nonexistent\"") << "built" << ":/nonexistent" << "own";
        QTest::newRow("built program, LD_LIBRARY_PATH \"/usr/local/lib:\"") << "built" << "/usr/local/lib:" << "own";
        QTest::newRow("built program, LD_LIBRARY_PATH \".\"") << "built" << "." << "own";
        QTest::newRow("installed program, LD_LIBRARY_PATH \":/nonexistent\"") << "installed" << ":/nonexistent" << "own";
        QTest::newRow("installed program, LD_LIBRARY_PATH \"/usr/local/lib:\"") << "installed" << "/usr/local/lib:" << "own";
        QTest::newRow("built program, another build first on LD_LIBRARY_PATH") << "built" << "planted" << "own";
        QTest::newRow("program without its copy, another build on LD_LIBRARY_PATH") << "moved" << "planted" << "planted";
        QTest::newRow("program without its copy, LD_LIBRARY_PATH \":/nonexistent\"") << "moved" << ":/nonexistent" << "none";
    }
    void loadsOnlyItsOwnTorma()
    {
        QFETCH(QString, program);
        QFETCH(QString, libraryPath);
        QFETCH(QString, loads);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QFile::copy(qEnvironmentVariable("PLANTED_TORMA"), folder.filePath("libTORMA.so.1")));
        if (libraryPath == "planted")
            libraryPath = folder.path();
        QTemporaryDir elsewhere;
        QString path = builtProgram();
        if (program == "installed") {
            path = qEnvironmentVariable("FREQUENZ_INSTALLED");
            if (path.isEmpty())
                QSKIP("no installed tree: FREQUENZ_INSTALLED is set by CTest's install fixture");
        } else if (program == "moved") {
            QVERIFY(QDir(elsewhere.path()).mkdir("bin"));
            path = elsewhere.filePath("bin/frequenz");
            QVERIFY(QFile::copy(builtProgram(), path));
        }
        QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));

        PseudoTerminal pty;
        QVERIFY(pty.valid());
        Program run(path, QString::fromStdString(pty.path()), folder.path(), libraryPath);
        if (loads == "planted") {
            QVERIFY(run.finished());
            QCOMPARE(run.process().exitCode(), kPlantedStatus);
            QVERIFY2(run.err().contains("planted TORMA loaded"), qPrintable(run.err()));
            return;
        }
        if (loads == "none") {
            // Reported as a library that cannot be loaded, with the reason; the box it shows
            // waits for its OK, so the run is ended here.
            QTRY_VERIFY_WITH_TIMEOUT(run.err().contains("not searched") || !run.running(), 10000);
            QVERIFY2(run.err().contains("LD_LIBRARY_PATH has an empty or relative entry"), qPrintable(run.err()));
            QVERIFY2(!run.err().contains("planted"), qPrintable(run.err()));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains("TORMA: DTR(1)") || !run.running(), 10000);
        QVERIFY2(run.running(), qPrintable(run.err()));
        QVERIFY2(!run.err().contains("planted"), qPrintable(run.err()));
        run.signal(SIGTERM);
        QVERIFY(run.finished());
        QCOMPARE(run.process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
