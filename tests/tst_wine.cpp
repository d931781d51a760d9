// TORMA.dll and the binding as Windows runs them: torma-probe.exe under Wine in a fresh prefix,
// with COM1 a pseudo-terminal whose master side plays the counter; and torma-ports.exe's rows
// for that prefix's ports. FREQUENZ_WINE_ARCH picks the build: x86_64 (the default) or i686,
// which needs Wine's 32-bit half.
#include "pty.h"

#include <QtTest>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Longer than the 100 ms after which TORMA takes a READBYTE as the start of a new group of
// calls, as the window's ticks are.
constexpr int kTickMs = 150;

QString windowsBin(const QString &arch)
{
    return qEnvironmentVariable("FREQUENZ_WINDOWS_BUILDS") + QStringLiteral("/windows-") + arch + QStringLiteral("/bin");
}

QString tool(const QString &name, const QString &fallback = {})
{
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty() || fallback.isEmpty())
        return found;
    return QFileInfo(fallback).isExecutable() ? fallback : QString();
}

// Why the Windows build for `arch` cannot be there, or nothing.
QString mingwMissing(const QString &arch)
{
    if (tool(arch + "-w64-mingw32-g++-posix").isEmpty())
        return "MinGW-w64 is missing: no " + arch + "-w64-mingw32-g++-posix (Debian: g++-mingw-w64)";
    return {};
}

// Why `file` of the Windows build is not there, or nothing.
QString notBuilt(const QString &file)
{
    if (QFileInfo::exists(file))
        return {};
    return file + " is not built: cmake --preset windows-x86_64 && cmake --build --preset windows-x86_64 "
                  "(and windows-i686), or ctest -L wine, which runs scripts/windows-build.sh first";
}

QList<int> bytesIn(const QByteArray &answer)
{
    // "read 0 10 in 7 us"
    QList<int> bytes;
    const QList<QByteArray> words = answer.split(' ');
    for (qsizetype i = 1; i < words.size() && words[i] != "in"; ++i)
        bytes << words[i].toInt();
    return bytes;
}

qint64 microsecondsIn(const QByteArray &answer)
{
    const QList<QByteArray> words = answer.split(' ');
    return words.size() >= 3 && words[words.size() - 1] == "us" ? words[words.size() - 2].toLongLong() : -1;
}

QByteArray everyByteValue()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    return all;
}

QList<int> asList(const QByteArray &bytes)
{
    QList<int> out;
    for (char c : bytes)
        out << int(static_cast<unsigned char>(c));
    return out;
}

// The slave side of `pty`, held open with its settings changed by `change`, as another program
// left them; -1 when that failed.
template <typename Change>
int heldSlave(const PseudoTerminal &pty, Change change)
{
    const int slave = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (slave < 0 || tcgetattr(slave, &settings) != 0)
        return -1;
    change(settings);
    if (tcsetattr(slave, TCSANOW, &settings) != 0) {
        ::close(slave);
        return -1;
    }
    return slave;
}

// User and system CPU time of a process and all its threads, in milliseconds; -1 once it is gone.
qint64 cpuMilliseconds(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which may hold spaces and ends with ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong(); // utime, stime
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// torma-probe.exe under Wine: one command a line in, one answer a line out.
class Probe
{
public:
    Probe(const QString &wine, const QProcessEnvironment &environment, const QString &exe,
          const QString &workingDirectory = {})
    {
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(workingDirectory);
        m_process.start(wine, {exe});
        m_process.waitForStarted(30000);
    }
    ~Probe()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // Its answer, or empty when none came within `ms` (Wine's first start takes seconds).
    QByteArray command(const QByteArray &line, int ms = 60000)
    {
        m_process.write(line + '\n');
        QDeadlineTimer deadline(ms);
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        if (m_process.canReadLine())
            return m_process.readLine().trimmed();
        if (m_process.state() == QProcess::NotRunning)
            qInfo("torma-probe ended (status %d, exit code %d): %s", int(m_process.exitStatus()),
                  m_process.exitCode(), qPrintable(errors().trimmed()));
        return {};
    }

    // READBYTE `count` times a tick, a tick every kTickMs, until `count` bytes came or `ms` passed;
    // `beforeEachTick` runs first in every tick.
    template <typename Action>
    QList<int> readTicks(int count, int ms, Action beforeEachTick)
    {
        QList<int> got;
        QDeadlineTimer deadline(ms);
        while (got.size() < count && !deadline.hasExpired()) {
            beforeEachTick();
            for (int b : bytesIn(command("read " + QByteArray::number(count - got.size()))))
                if (b >= 0)
                    got << b;
            if (got.size() < count)
                QTest::qWait(kTickMs);
        }
        return got;
    }
    QList<int> readTicks(int count, int ms = 10000)
    {
        return readTicks(count, ms, [] {});
    }

    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }
    // What it and TORMA's trace have said on stderr so far, but for READBYTE's every result.
    QString errors()
    {
        const QString text = QString::fromLocal8Bit(m_process.readAllStandardError()).remove('\r');
        for (const QString &line : text.split('\n', Qt::SkipEmptyParts))
            if (!line.startsWith("TORMA: READBYTE"))
                m_errors += line + '\n';
        return m_errors;
    }

private:
    QProcess m_process;
    QString m_errors;
};

} // namespace

class TestWine : public QObject
{
    Q_OBJECT

private:
    // Why the Wine tests cannot run here, or nothing.
    QString wineMissing() const
    {
        if (m_wine.isEmpty() || m_wineserver.isEmpty())
            return "Wine is missing: no wine64 and wineserver on PATH or in /usr/lib/wine (Debian: wine64)";
        if (m_probeWine.isEmpty())
            return "Wine's 32-bit half is missing: no /usr/lib/wine/wine (Debian: wine32 of the i386 architecture)";
        return mingwMissing(m_arch);
    }

    QProcessEnvironment wineEnvironment() const
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("WINEPREFIX", m_dir.filePath("prefix"));
        environment.insert("WINEARCH", "win64");
        environment.insert("WINEDEBUG", "-all");
        // No offer to install Mono and Gecko into the new prefix; no windows; no menu entries
        // in the home folder; no session bus autolaunched for Wine's services.
        environment.insert("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/frequenz-no-bus");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("TORMA_TRACE", "1");
        // Debian's Wine makes its server's folder in TMPDIR; this one goes with the prefix.
        environment.insert("TMPDIR", m_dir.filePath("tmp"));
        return environment;
    }

    // Runs a Wine tool to its end, its output into a log file: services that it starts live on
    // and would hold a pipe open.
    bool runWine(const QString &program, const QStringList &arguments, int ms = 180000)
    {
        QProcess process;
        process.setProcessEnvironment(wineEnvironment());
        process.setStandardOutputFile(m_dir.filePath("wine.log"), QIODevice::Append);
        process.setStandardErrorFile(m_dir.filePath("wine.log"), QIODevice::Append);
        process.start(program, arguments);
        return process.waitForFinished(ms) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }

    bool setPort(const QString &name, const QString &unixPath)
    {
        return runWine(m_wine, {"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", name, "/t", "REG_SZ",
                                "/d", unixPath, "/f"});
    }

    QString dosDevice(const QString &name) const { return m_dir.filePath("prefix/dosdevices/" + name); }

    // COM1 is a link of ours that the registry maps; a new pseudo-terminal is COM1 by moving it.
    void mapCom1(const PseudoTerminal &pty)
    {
        const std::filesystem::path link = m_dir.filePath("com1").toStdString();
        const auto fresh = link.string() + ".new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(pty.path(), fresh);
        std::filesystem::rename(fresh, link);
    }

    // Every process of this prefix (the probes, Wine's services and its server).
    QList<qint64> prefixProcesses() const
    {
        const QByteArray wanted = "WINEPREFIX=" + m_dir.filePath("prefix").toLocal8Bit();
        QList<qint64> pids;
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            QFile environ("/proc/" + entry + "/environ");
            if (isPid && environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(wanted))
                pids << pid;
        }
        return pids;
    }

    // torma-probe.exe of the build under test, started on first use in each test.
    Probe &probe()
    {
        if (!m_probe)
            m_probe = std::make_unique<Probe>(m_probeWine, wineEnvironment(), windowsBin(m_arch) + "/torma-probe.exe");
        return *m_probe;
    }

private slots:
    void initTestCase()
    {
        m_wine = tool("wine64", "/usr/lib/wine/wine64");
        m_wineserver = tool("wineserver", "/usr/lib/wine/wineserver");
        // Wine's own tools stay 64-bit, which see the registry as Wine's services do.
        m_probeWine = m_arch == "i686" ? tool("/usr/lib/wine/wine") : m_wine;
        if (!wineMissing().isEmpty())
            return;
        QVERIFY2(notBuilt(windowsBin(m_arch) + "/TORMA.dll").isEmpty(),
                 qPrintable(notBuilt(windowsBin(m_arch) + "/TORMA.dll")));
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath("tmp"));

        // The fresh prefix; the registry maps COM1 to our link and COM9 to a plain file; a port
        // that Wine does not map is looked for afterwards.
        QVERIFY(m_pty.valid());
        mapCom1(m_pty);
        QFile plain(m_dir.filePath("plain-file"));
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("not a port") > 0);
        plain.close();
        // Wine maps the machine's serial devices to the COM numbers that the registry leaves
        // free, but never where a folder of that name is: COM1 to COM256 are folders until the
        // registry holds ours. A dosdevices folder that is there already gets no drives from
        // Wine: C: and Z: as Wine makes them.
        QDir prefix(m_dir.filePath("prefix"));
        QVERIFY(prefix.mkpath("drive_c") && prefix.mkpath("dosdevices"));
        QVERIFY(QFile::link("../drive_c", dosDevice("c:")) && QFile::link("/", dosDevice("z:")));
        for (int n = 1; n <= 256; ++n)
            QVERIFY(prefix.mkpath("dosdevices/com" + QString::number(n)));
        QElapsedTimer firstStart;
        firstStart.start();
        QVERIFY2(setPort("COM1", m_dir.filePath("com1")), "wine64 reg add failed; see wine.log");
        qInfo("Wine's first start in a fresh prefix: %lld ms", firstStart.elapsed());
        QVERIFY(setPort("COM9", plain.fileName()));
        // Wine reads the ports when it starts: end it, then start its server again to stay.
        runWine(m_wineserver, {"-k"}); // fails when the server has ended already
        QVERIFY(runWine(m_wineserver, {"-w"}));
        QVERIFY(prefix.rmdir("dosdevices/com1") && prefix.rmdir("dosdevices/com9"));
        QVERIFY2(runWine(m_wineserver, {"-p30"}), "wineserver -p30 did not start");
        QVERIFY(runWine(m_wine, {"reg", "query", "HKLM\\Software\\Wine\\Ports"}));
        QCOMPARE(QFileInfo(dosDevice("com1")).symLinkTarget(), m_dir.filePath("com1"));
        for (const QFileInfo &port : QDir(m_dir.filePath("prefix/dosdevices")).entryInfoList({"com*"}, QDir::System | QDir::AllEntries))
            QVERIFY2(!port.isSymLink() || !port.symLinkTarget().startsWith("/dev/"),
                     qPrintable(port.fileName() + " leads to " + port.symLinkTarget()));

        for (int n = 2; n <= 8 && m_unmapped.isEmpty(); ++n)
            if (!QFileInfo(dosDevice("com" + QString::number(n))).isSymLink())
                m_unmapped = "COM" + QString::number(n);
        m_ready = true;
    }

    void cleanupTestCase()
    {
        m_probe.reset();
        if (!m_wineserver.isEmpty() && m_dir.isValid() && QFileInfo::exists(m_dir.filePath("prefix"))) {
            runWine(m_wineserver, {"-k"});
            runWine(m_wineserver, {"-w"});
        }
    }

    // Every test but the export tables' runs under Wine, each with a new pseudo-terminal as COM1.
    void init()
    {
        if (QByteArray(QTest::currentTestFunction()) == "exportsExactlyTheFivePlainNames")
            return;
        if (const QString why = wineMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_ready);
        m_line = std::make_unique<PseudoTerminal>();
        QVERIFY(m_line->valid());
        mapCom1(*m_line);
    }

    void cleanup()
    {
        m_probe.reset();
        m_line.reset();
    }

    void exportsExactlyTheFivePlainNames_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::newRow("i686: __stdcall, undecorated all the same") << "i686";
        QTest::newRow("x86_64") << "x86_64";
    }
    void exportsExactlyTheFivePlainNames()
    {
        QFETCH(QString, arch);
        if (const QString why = mingwMissing(arch); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString dll = windowsBin(arch) + "/TORMA.dll";
        QVERIFY2(notBuilt(dll).isEmpty(), qPrintable(notBuilt(dll)));
        QProcess objdump;
        objdump.start(tool(arch + "-w64-mingw32-objdump", "/usr/bin/objdump"), {"-p", dll});
        QVERIFY(objdump.waitForFinished(30000));
        QCOMPARE(objdump.exitCode(), 0);
        // "[Ordinal/Name Pointer] Table" is followed by one "[   n] NAME" line a name.
        const QString table = QString::fromLocal8Bit(objdump.readAllStandardOutput());
        const auto start = table.indexOf("[Ordinal/Name Pointer] Table");
        QVERIFY2(start >= 0, qPrintable(table));
        QStringList names;
        static const QRegularExpression entry(R"(^\s*\[\s*\d+\]\s+(\S+)\s*$)");
        for (const QString &line : table.mid(start).split('\n').mid(1)) {
            const auto match = entry.match(line);
            if (!match.hasMatch())
                break;
            names << match.captured(1);
        }
        names.sort();
        QCOMPARE(names, QStringList({"CLOSECOM", "DTR", "OPENCOM", "READBYTE", "RTS"}));
    }

    void deliversEveryByteValue_data()
    {
        QTest::addColumn<uint>("iflag");
        QTest::addColumn<uint>("lflag");
        // A new pseudo-terminal starts cooked: canonical, echo, XON/XOFF on output.
        QTest::newRow("cooked with IXON, as a pseudo-terminal starts") << 0u << 0u;
        QTest::newRow("left with input flow control, CR/NL mapping and stripping")
            << uint(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP) << uint(ICANON | ISIG | IEXTEN);
    }
    void deliversEveryByteValue()
    {
        QFETCH(uint, iflag);
        QFETCH(uint, lflag);
        bool startedCooked = false;
        const int slave = heldSlave(*m_line, [&](termios &t) {
            startedCooked = (t.c_lflag & ICANON) && (t.c_iflag & IXON);
            t.c_iflag |= iflag;
            t.c_lflag |= lflag;
        });
        QVERIFY(slave >= 0);
        QVERIFY(startedCooked);
        QCOMPARE(probe().command("open COM1:9600,N,8,1"), QByteArray("open 1"));
        ::close(slave);
        QCOMPARE(probe().command("rts 1"), QByteArray("rts done"));
        QCOMPARE(probe().command("dtr 1"), QByteArray("dtr done"));
        QVERIFY(m_line->send(everyByteValue()));
        const QList<int> got = probe().readTicks(256);
        QVERIFY2(got == asList(everyByteValue()),
                 qPrintable(QString("%1 bytes came; TORMA said: %2").arg(got.size()).arg(probe().errors())));
        QCOMPARE(probe().command("close"), QByteArray("close done"));
    }

    void givesTheLineItsEarlierSettingsBack()
    {
        const int slave = heldSlave(*m_line, [](termios &t) {
            t.c_iflag |= IXON | IXOFF;
            cfsetspeed(&t, B19200);
        });
        QVERIFY(slave >= 0);
        QCOMPARE(probe().command("open COM1:9600,N,8,1"), QByteArray("open 1"));
        termios open{};
        QCOMPARE(tcgetattr(slave, &open), 0);
        QCOMPARE(cfgetispeed(&open), speed_t(B9600));
        QCOMPARE(open.c_iflag & (IXON | IXOFF), tcflag_t(0));

        QCOMPARE(probe().command("close"), QByteArray("close done"));
        termios after{};
        QCOMPARE(tcgetattr(slave, &after), 0);
        ::close(slave);
        QCOMPARE(cfgetispeed(&after), speed_t(B19200));
        QCOMPARE(after.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    }

    void readingArrivesInOrder()
    {
        QCOMPARE(probe().command("open COM1:9600,N,8,1"), QByteArray("open 1"));
        QVERIFY(m_line->send(QByteArray("\x00\x0a", 2)));
        QCOMPARE(probe().readTicks(2), QList<int>({0, 10}));
    }

    void givesMinusOneAtOnceWhenNothingWaits()
    {
        QCOMPARE(probe().command("open COM1:9600,N,8,1"), QByteArray("open 1"));
        const QByteArray answer = probe().command("read 100");
        QCOMPARE(bytesIn(answer), QList<int>(100, -1));
        // A READBYTE that waited for a byte, even for one millisecond, would take 100 ms here.
        QVERIFY2(microsecondsIn(answer) >= 0 && microsecondsIn(answer) < 100'000, answer.constData());
    }

    void refusesWhatItCannotOpen_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::newRow("a COM port that Wine does not map") << "unmapped";
        QTest::newRow("a COM port that is a plain file") << "COM9:9600,N,8,1";
        QTest::newRow("bad parity letter") << "COM1:9600,X,8,1";
        QTest::newRow("no port name") << "9600,N,8,1";
    }
    void refusesWhatItCannotOpen()
    {
        QFETCH(QString, settings);
        if (settings == "unmapped") {
            if (m_unmapped.isEmpty())
                QSKIP("Wine maps COM2 to COM8 all; the tests open none of them");
            // Never a device of this machine: Wine has no link for it.
            QVERIFY(!QFileInfo(dosDevice(m_unmapped.toLower())).isSymLink());
            settings = m_unmapped + ":9600,N,8,1";
        }
        QCOMPARE(probe().command("open " + settings.toLatin1()), QByteArray("open 0"));
        QCOMPARE(bytesIn(probe().command("read 2")), QList<int>({-1, -1}));
        QCOMPARE(probe().command("rts 1"), QByteArray("rts done"));
        QCOMPARE(probe().command("close"), QByteArray("close done"));
    }

    // torma-ports.exe over this prefix: COM1 a pseudo-terminal, COM9 a plain file, one number
    // with no device. Each row names a line that must be there (a regular expression, one line),
    // with <unmapped> for that number.
    void tormaPortsListsThePrefixsPorts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("lines");
        const QString com1 = R"(COM1  \\Device\\\w+  -  Treiber läuft)";
        const QString com9 = R"(COM9  \\Device\\\w+  -  Treiber läuft)";
        const QString unmapped = "<unmapped>  -  Windows hat keinen <unmapped>";
        QTest::newRow("without opening")
            << QStringList{} << QByteArray()
            << QStringList{com1, com9, unmapped, "  Ob ein anderes Programm einen Anschluss belegt, .* torma-ports --open\\..*"};
        QTest::newRow("opening on request")
            << QStringList{"--open"} << QByteArray()
            << QStringList{com1 + "  öffnet sich", com9 + "  öffnet sich nicht: kein serieller Anschluss: .*\\(Fehler \\d+\\)",
                           unmapped};
        QTest::newRow("waiting for a key, O opens")
            << QStringList{"--wait"} << QByteArray("o")
            << QStringList{com1, "Taste O: die Anschlüsse jetzt öffnen \\(wie --open\\)\\. Eine andere Taste beendet\\.",
                           com1 + "  öffnet sich", "Eine Taste beendet\\."};
    }
    void tormaPortsListsThePrefixsPorts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, lines);
        const QString exe = windowsBin(m_arch) + "/torma-ports.exe";
        QVERIFY2(notBuilt(exe).isEmpty(), qPrintable(notBuilt(exe)));
        if (m_unmapped.isEmpty())
            QSKIP("Wine maps COM2 to COM8 all: no number without a device");
        QProcess tool;
        tool.setProcessEnvironment(wineEnvironment());
        tool.start(m_probeWine, QStringList{exe} + arguments);
        QVERIFY(tool.waitForStarted(30000));
        tool.write(input);
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(tool.exitCode(), 0);
        // UTF-8 into a pipe; each note on one line, the columns' padding made two spaces.
        static const QRegularExpression padding(" {2,}");
        const QString out = QString::fromUtf8(tool.readAllStandardOutput()).remove('\r').replace("\n    ", " ").replace(padding, "  ");
        for (QString line : lines) {
            line.replace("<unmapped>", m_unmapped);
            const QRegularExpression wanted("^" + line + "$", QRegularExpression::MultilineOption);
            QVERIFY2(wanted.match(out).hasMatch(), qPrintable("no line " + line + " in:\n" + out));
        }
    }

    void readingsResumeWhenTheLineComesBack()
    {
        QCOMPARE(probe().command("open COM1:9600,N,8,1"), QByteArray("open 1"));
        QVERIFY(m_line->send(QByteArray("\x00\x01", 2)));
        QCOMPARE(probe().readTicks(2), QList<int>({0, 1}));

        // The adapter goes away, and its device name with it: the freed pseudo-terminal's
        // number may be given to one of another test running beside this one. Ticks go on,
        // find nothing, and cost next to nothing.
        m_line->closeMaster();
        std::filesystem::remove(m_dir.filePath("com1").toStdString());
        const QList<qint64> wine = prefixProcesses();
        QVERIFY(wine.contains(probe().pid()));
        auto cpu = [&] {
            qint64 sum = 0;
            for (qint64 pid : wine)
                sum += std::max<qint64>(0, cpuMilliseconds(pid));
            return sum;
        };
        const qint64 cpuBefore = cpu();
        QElapsedTimer lost;
        lost.start();
        while (lost.elapsed() < 3000) {
            const QList<int> none = bytesIn(probe().command("read 2"));
            QVERIFY2(none == QList<int>({-1, -1}), qPrintable(probe().errors()));
            QTest::qWait(kTickMs);
        }
        const qint64 cpuUsed = cpu() - cpuBefore;
        qInfo("CPU of Wine's processes while the line was gone: %lld ms in %lld ms", cpuUsed, lost.elapsed());
        QVERIFY2(cpuUsed < lost.elapsed() / 10, qPrintable(QString::number(cpuUsed) + " ms of CPU"));

        // A new pseudo-terminal becomes COM1, as a replugged adapter does; the counter sends
        // every tick until a reading comes through.
        m_line = std::make_unique<PseudoTerminal>();
        QVERIFY(m_line->valid());
        mapCom1(*m_line);
        const QList<int> back = probe().readTicks(2, 15000, [&] { m_line->send(QByteArray("\x00\x2a", 2)); });
        QVERIFY2(back == QList<int>({0, 42}), qPrintable(probe().errors()));
    }

    void reportsALibraryThatDoesNotLoad_data()
    {
        QTest::addColumn<QString>("beside");
        QTest::addColumn<QStringList>("reasonNames");
        QTest::newRow("no TORMA.dll anywhere") << QString() << QStringList{"TORMA.dll: ", "(error 126)"};
        // Windows' ordinary search would take it; a planted copy must not be.
        QTest::newRow("TORMA.dll in the current folder only") << "current" << QStringList{"(error 126)"};
        // The one beside the program is named, since it is there and broken.
        QTest::newRow("a TORMA.dll that is no DLL") << "text" << QStringList{"\\TORMA.dll: ", "(error 193)"};
        QTest::newRow("the TORMA.dll of the other architecture beside the program")
            << windowsBin(otherArch()) + "/TORMA.dll" << QStringList{"\\TORMA.dll: ", "(error 193)"};
    }
    void reportsALibraryThatDoesNotLoad()
    {
        QFETCH(QString, beside);
        QFETCH(QStringList, reasonNames);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString exe = folder.filePath("torma-probe.exe");
        QVERIFY(QFile::copy(windowsBin(m_arch) + "/torma-probe.exe", exe));
        QTemporaryDir current;
        QVERIFY(current.isValid());
        if (beside == "text") {
            QFile text(folder.filePath("TORMA.dll"));
            QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a library\n") > 0);
        } else if (beside == "current") {
            QVERIFY(QFile::copy(windowsBin(m_arch) + "/TORMA.dll", current.filePath("TORMA.dll")));
        } else if (!beside.isEmpty()) {
            if (const QString why = mingwMissing(otherArch()); !why.isEmpty())
                QSKIP(qPrintable(why));
            QVERIFY2(notBuilt(beside).isEmpty(), qPrintable(notBuilt(beside)));
            QVERIFY(QFile::copy(beside, folder.filePath("TORMA.dll")));
        }
        Probe probe(m_probeWine, wineEnvironment(), exe, current.path());
        QVERIFY(probe.command("open COM1:9600,N,8,1").isEmpty());
        QVERIFY(probe.process().state() == QProcess::NotRunning || probe.process().waitForFinished(30000));
        QCOMPARE(probe.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.process().exitCode(), 1);
        const QString reason = probe.errors();
        // The library's name, then Windows' own text and number, and no sentence of the binding's.
        static const QRegularExpression windowsText(R"(TORMA\.dll: .*\w{3,}.* \(error \d+\))");
        QVERIFY2(windowsText.match(reason).hasMatch(), qPrintable(reason));
        for (const QString &name : reasonNames)
            QVERIFY2(reason.contains(name), qPrintable(reason));
    }

private:
    QString otherArch() const { return m_arch == "i686" ? "x86_64" : "i686"; }

    const QString m_arch = qEnvironmentVariable("FREQUENZ_WINE_ARCH", "x86_64");
    QString m_wine;
    QString m_probeWine; // the Wine that runs the build under test
    QString m_wineserver;
    QTemporaryDir m_dir;
    PseudoTerminal m_pty; // COM1 when the prefix is made
    QString m_unmapped;   // a COM port that Wine has no device for
    bool m_ready = false;
    std::unique_ptr<PseudoTerminal> m_line; // COM1 of the test
    std::unique_ptr<Probe> m_probe;
};

QTEST_GUILESS_MAIN(TestWine)
#include "tst_wine.moc"
