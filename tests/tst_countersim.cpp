// counter-sim as a person and the tests use it: its device, its readings, its end.
#include "countersim.h"
#include "pty.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// At least `count` bytes that the simulator sends on the device at `link` from now on, or what
// came within three seconds.
QByteArray received(const QString &link, int count)
{
    // O_NONBLOCK keeps both open() and read() from waiting, so the deadline below stays in force.
    // O_NOCTTY stops the terminal from becoming this process's controlling terminal.
    const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    // What was queued before is thrown away, so the first byte kept can come from anywhere in the
    // simulator's cycle. Callers must accept any starting point.
    tcflush(fd, TCIFLUSH);
    QByteArray got;
    QDeadlineTimer deadline(3000);
    // Up to 64 bytes are read at once, so the result can be longer than `count`; callers cut it
    // with left(). After the deadline it can be shorter, or empty.
    while (got.size() < count && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 100};
        // Waits in steps of 100 ms, so a silent line still gets back to the deadline check. A
        // timeout and a failed poll are treated alike.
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

// Nothing at `path`, not even a link to a device that has gone.
bool nothingAt(const QString &path)
{
    struct stat st{};
    // lstat() looks at the link itself, so a dangling link still counts as something there. Only
    // ENOENT means absence: a folder that may not be searched gives another error and false.
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // WriteOnly empties a file that is already there. The file is closed as `file` goes out of
    // scope, so the contents can be read back once this returns.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty one. Callers compare
    // with text that is not empty, so a lost file fails them.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs counter-sim on `link` until its first line (the device) or its end.
QString startOn(QProcess &sim, const QString &link, QStringList arguments = {})
{
    // `arguments` is a copy, so appending the link leaves the caller's list alone. Every failure
    // to start or to print gives an empty string, which fails the callers' check for "/dev/pts/".
    sim.start(qEnvironmentVariable("COUNTER_SIM"), arguments << "--link" << link);
    if (!sim.waitForStarted(3000) || !sim.waitForReadyRead(3000))
        return {};
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

// The process must be running: processId() is 0 otherwise, and kill() with 0 signals the test's
// own process group. A process that dies of SIGTERM itself reports CrashExit, so true means that
// it handled the signal and returned 0.
bool stop(QProcess &sim)
{
    ::kill(pid_t(sim.processId()), SIGTERM);
    return sim.waitForFinished(3000) && sim.exitStatus() == QProcess::NormalExit && sim.exitCode() == 0;
}

} // namespace

// Each test starts its own processes, and makes its own temporary folder where it places files, so
// nothing carries over from one test or data row to the next.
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

        // Three readings of two bytes make a cycle of 6, so 12 bytes are two cycles.
        const QByteArray got = received(sim.link(), 12);
        // 10 is 00 0a, 258 is 1 x 256 + 2 and so 01 02, and 65535 is ff ff. The length is given
        // because the literal starts with a zero byte, which would otherwise end it. Doubling the
        // cycle below allows for any starting point: 01 02 ff ff 00 0a is found at offset 2.
        const QByteArray cycle("\x00\x0a\x01\x02\xff\xff", 6);
        QVERIFY2((cycle + cycle).contains(got.left(6)), qPrintable(got.toHex(' '))); // a whole cycle, in order

        ::kill(pid_t(sim.process().processId()), SIGTERM);
        QVERIFY(sim.process().waitForFinished(3000));
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
        QVERIFY(nothingAt(sim.link())); // the link goes with it
    }

    void sendsHexBytesAsGiven_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("pairs without spaces") << "000a" << QByteArray("\x00\x0a", 2);
        QTest::newRow("digits above 9 in pairs") << "1020fF" << QByteArray("\x10\x20\xff", 3);
        // Between spaces a single digit is a whole byte, so "0" is 00. Without spaces digits go in
        // pairs, and an odd number of them is refused, as explainsItselfAndRefusesNonsense()
        // checks.
        QTest::newRow("spaced, one digit or two") << "0 0a ff" << QByteArray("\x00\x0a\xff", 3);
        QTest::newRow("groups in turn, one a period") << "0032/f0" << QByteArray("\x00\x32\xf0", 3);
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
        // For n bytes the stream is caught at an offset from 0 to n - 1, so 2n bytes from there
        // end within three copies: with n = 3 and offset 2, they are bytes 2 to 7 of 9. The size
        // is checked as well because a short or empty array would also be contained.
        QVERIFY2(twoPeriods.size() == 2 * bytes.size() && (bytes + bytes + bytes).contains(twoPeriods),
                 qPrintable(got.toHex(' ')));
    }

    // The device is the program's alone: the simulator keeps no descriptor on it, so that
    // torma-ports, which names holders from /proc/<pid>/fd, sees none while no program has it.
    void holdsNoDescriptorOnItsDevice_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("counter-sim") << "counter-sim";
        QTest::newRow("counter-board") << "counter-board";
    }
    void holdsNoDescriptorOnItsDevice()
    {
        QFETCH(QString, tool);
        const bool board = tool == "counter-board";
        const QString boardProgram = qEnvironmentVariable("COUNTER_BOARD");
        // The board needs both its program and its firmware, so without either its row is skipped;
        // the counter-sim row runs regardless.
        if (board && (boardProgram.isEmpty() || qEnvironmentVariable("COUNTER_FIRMWARE").isEmpty()))
            QSKIP("counter-board or its firmware is not built");
        CounterSim sim(board ? "COUNTER_BOARD" : "COUNTER_SIM", qPrintable(tool));
        QVERIFY(sim.start(board ? QStringList{"--firmware", qEnvironmentVariable("COUNTER_FIRMWARE"), "--hz", "5"}
                                : QStringList{"--hz", "5"}));
        // The links in /proc name the device and not the simulator's link to it, so the link is
        // resolved before comparing.
        const QString device = QFileInfo(sim.link()).canonicalFilePath();
        QVERIFY(device.startsWith("/dev/pts/"));
        const QDir fds(QString("/proc/%1/fd").arg(sim.process().processId()));
        // QDir::System is needed because descriptors on pipes and sockets show as links whose
        // targets do not exist as files, and Qt leaves such entries out without it.
        const QStringList entries = fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
        QVERIFY(!entries.isEmpty()); // its own are readable: stdin, stdout, stderr at least
        for (const QString &fd : entries)
            QVERIFY2(QFile::symLinkTarget(fds.filePath(fd)) != device, qPrintable(fd));

        QProcess ports;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set in a copy of the environment, so COM1 leads to this simulator's link for torma-ports
        // alone. It has to be in place before start().
        environment.insert("TORMA_COM1", sim.link());
        ports.setProcessEnvironment(environment);
        ports.start(QCoreApplication::applicationDirPath() + "/../bin/torma-ports", {});
        QVERIFY(ports.waitForFinished(10000));
        const QString com1 = QString::fromLocal8Bit(ports.readAllStandardOutput()).split('\n').first();
        QVERIFY2(com1.startsWith("COM1 ") && com1.endsWith("usable"), qPrintable(com1));
    }

    // --link makes a new link or replaces a link to a pseudo-terminal, such as one that a killed
    // simulator left; nothing else.
    void keepsWhatIsNotALinkToADevice_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a regular file") << "file";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a link to a file") << "link to a file";
        // /dev/null is a device but no pseudo-terminal, so the link to it must survive as well.
        QTest::newRow("a link to another device") << "link to a device";
    }
    void keepsWhatIsNotALinkToADevice()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString link = dir.filePath("com");
        const QString file = dir.filePath("notes");
        QVERIFY(writeFile(file, "precious"));
        if (kind == "file")
            QVERIFY(writeFile(link, "precious"));
        else if (kind == "folder")
            QVERIFY(QDir(dir.path()).mkdir("com"));
        else
            QVERIFY(QFile::link(kind == "link to a file" ? file : "/dev/null", link));
        // Taken before the simulator runs. It is empty for a file or a folder, so the later
        // comparison also shows that neither was turned into a link.
        const QString target = QFileInfo(link).symLinkTarget();

        QProcess sim;
        sim.start(qEnvironmentVariable("COUNTER_SIM"), {"--link", link, "--count", "2", "--period-ms", "10"});
        QVERIFY(sim.waitForFinished(3000));
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY(QString::fromLocal8Bit(sim.readAllStandardError()).contains("cannot link " + link + ": something else is there"));
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        if (kind == "file")
            QCOMPARE(contentsOf(link), QByteArray("precious"));
        if (kind == "folder")
            QVERIFY(QFileInfo(link).isDir());
        // Writing through a link would leave the link itself as it was, so the file it leads to is
        // checked too.
        QCOMPARE(contentsOf(file), QByteArray("precious"));
    }

    void leavesAFilePutInPlaceOfItsLink()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("com");
        QProcess sim;
        QVERIFY(startOn(sim, link).startsWith("/dev/pts/"));
        QVERIFY(writeFile(dir.filePath("mine"), "precious"));
        // QFile::rename() does not overwrite, so the simulator's link has to go before the file
        // can take its name.
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::rename(dir.filePath("mine"), link));
        QVERIFY(stop(sim));
        QCOMPARE(contentsOf(link), QByteArray("precious"));
    }

    void linksUnderAnyNameItsFolderTakes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("earlierLink");
        QTest::newRow("a new link") << 3 << false;
        // A file name on Linux holds at most 255 bytes. With 252 characters an ending of four,
        // such as ".new", would make 256, and with 255 nothing can be added, so these lengths rule
        // out a temporary name built by lengthening the link's own.
        QTest::newRow("a new link of 252 characters") << 252 << false;
        QTest::newRow("a new link of 255 characters") << 255 << false;
        QTest::newRow("over its earlier link") << 3 << true;
        QTest::newRow("over its earlier link, 252 characters") << 252 << true;
        QTest::newRow("over its earlier link, 255 characters") << 255 << true;
    }
    void linksUnderAnyNameItsFolderTakes()
    {
        QFETCH(int, length);
        QFETCH(bool, earlierLink);
        QTemporaryDir dir;
        const QString link = dir.filePath(QString(length, 'c'));
        if (earlierLink)
            QVERIFY(QFile::link("/dev/pts/99999", link));
        // A file beside it with the link's name and an ending, as a temporary name might have.
        const QString beside = dir.filePath(QString(qMin(length, 251), 'c') + ".new");
        // The 251 above leaves room for the ending: 251 + 4 is just 255. A link of 3 characters
        // gets "ccc.new" beside it.
        QVERIFY(writeFile(beside, "precious"));

        QProcess sim;
        const QString device = startOn(sim, link, {"--unplug-after", "0", "--replug-after", "0"});
        QVERIFY2(device.startsWith("/dev/pts/"), qPrintable(sim.readAllStandardError()));
        // Plugged again at once: a new device at the same link.
        QVERIFY(sim.waitForReadyRead(3000) || sim.canReadLine());
        // The second device line may have arrived together with the first, of which startOn() took
        // only one line. No new data need come then, so the check above also accepts a line
        // already buffered.
        const QString again = QString::fromLocal8Bit(sim.readLine()).trimmed();
        QVERIFY(again.startsWith("/dev/pts/"));
        // Retried for a while, so the test does not depend on whether the simulator prints the new
        // device or moves the link first.
        QTRY_COMPARE(QFileInfo(link).symLinkTarget(), again);
        QVERIFY(stop(sim));
        QVERIFY(nothingAt(link));
        QCOMPARE(contentsOf(beside), QByteArray("precious"));
        // Hidden and System bring dot files and dangling links into the list, so a leftover
        // temporary name of either kind would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(beside).fileName()});
    }

    // The device's path on stdout is what a caller waits for: when it cannot be written the
    // simulator must not run on unseen.
    void failsWhenStdoutFails_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("stdout closed") << "closed" << QStringList{"--count", "2", "--period-ms", "10"};
        // Opening /dev/full succeeds, but each write to it fails for lack of space, unlike the
        // closed descriptor of the row before.
        QTest::newRow("stdout full") << "/dev/full" << QStringList{"--count", "2", "--period-ms", "10"};
        QTest::newRow("help on a full stdout") << "/dev/full" << QStringList{"--help"};
    }
    void failsWhenStdoutFails()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString link = dir.filePath("com");
        QProcess sim;
        // The modifier runs in the child between fork and exec, where only async-signal-safe calls
        // such as close() are allowed. Both ways of breaking stdout must be set before start().
        if (output == "closed")
            sim.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
        else
            sim.setStandardOutputFile(output);
        sim.start(qEnvironmentVariable("COUNTER_SIM"), arguments << "--link" << link);
        QVERIFY(sim.waitForFinished(3000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 2);
        const QString said = QString::fromLocal8Bit(sim.readAllStandardError());
        QVERIFY2(said.contains("stdout"), qPrintable(said));
        QVERIFY(nothingAt(link));
    }

    void explainsItselfAndRefusesNonsense_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "TORMA_COM1";
        QTest::newRow("unknown option") << QStringList{"--hertz", "5"} << 2 << "unknown option";
        // One above 65535, the largest value that the two bytes of a reading can hold.
        QTest::newRow("reading out of range") << QStringList{"--hz", "65536"} << 2 << "bad --hz";
        QTest::newRow("odd hex digits") << QStringList{"--hex", "0a0"} << 2 << "bad --hex";
        QTest::newRow("not hexadecimal") << QStringList{"--hex", "0g"} << 2 << "bad --hex";
        QTest::newRow("three digits in a spaced byte") << QStringList{"--hex", "00 100"} << 2 << "bad --hex";
        QTest::newRow("missing value") << QStringList{"--period-ms"} << 2 << "needs a value";
        // "-0" has the value zero, so a range check on the number alone would let it through. Each
        // option that takes a number in these rows must refuse the sign itself.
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
        // QTEST() compares with the row's "exitCode" column by name, which is why that column is
        // not fetched above.
        QTEST(sim.exitCode(), "exitCode");
        // Both streams are joined, so a row need not say whether its text comes on stdout or
        // stderr.
        const QString output = QString::fromLocal8Bit(sim.readAllStandardOutput() + sim.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
    }
};

// This main makes a QCoreApplication, which applicationDirPath() needs to find torma-ports, and it
// needs no display.
QTEST_GUILESS_MAIN(TestCounterSim)
#include "tst_countersim.moc"
