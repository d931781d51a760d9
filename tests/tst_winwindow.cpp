// The Windows program frequenz.exe under Wine in Xvfb, looked at from outside by observer.exe:
// its window and controls, the start-up sequence over a TORMA.dll that scripts the line, the
// tick, the buttons, the keyboard, closing, a TORMA that does not load, a reading through the
// real TORMA.dll from a pseudo-terminal, and the installer. For each architecture built, at 96
// and at 144 dpi.
#include "layout.h"
#include "pty.h"
#include "texts.h"
#include "twips.h"

#include <QtTest>

#include <memory>

namespace {

// The controls' ids, by their names.
using layout::ControlId;
const QMap<QString, int> kIds{
    {"Label1", int(ControlId::Label1)},   {"Text1", int(ControlId::Text1)},     {"Check1", int(ControlId::Check1)},
    {"Text2", int(ControlId::Text2)},     {"Command1", int(ControlId::Command1)}, {"Option1", int(ControlId::Option1)},
    {"Option2", int(ControlId::Option2)}, {"Option3", int(ControlId::Option3)}, {"Option4", int(ControlId::Option4)},
    {"Option5", int(ControlId::Option5)}, {"Option6", int(ControlId::Option6)}, {"Option7", int(ControlId::Option7)},
    {"Option8", int(ControlId::Option8)}, {"Option9", int(ControlId::Option9)}};

constexpr int kVkTab = 0x09;
constexpr int kVkRight = 0x27;
constexpr int kVkLeft = 0x25;

QString build(const QString &arch)
{
    return qEnvironmentVariable("FREQUENZ_WINDOWS_BUILDS") + "/windows-" + arch;
}

// A Unix path as the Windows program sees it, through Wine's drive Z:.
QString windowsPath(const QString &path)
{
    return "Z:" + QString(path).replace('/', '\\');
}

// A process under Wine that answers one line for each line it is given.
class LineProcess
{
public:
    LineProcess(const QString &wine, const QProcessEnvironment &environment, const QString &exe)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(QFileInfo(exe).path());
        m_process.start(wine, {exe});
        m_process.waitForStarted(30000);
    }
    ~LineProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    LineProcess(const LineProcess &) = delete;
    LineProcess &operator=(const LineProcess &) = delete;

    QString command(const QString &line, int ms = 60000)
    {
        m_process.write(line.toUtf8() + '\n');
        QDeadlineTimer deadline(ms);
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        return m_process.canReadLine() ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
    }

private:
    QProcess m_process;
};

// What the observer says of a message box.
struct MessageBoxSeen
{
    bool valid = false;
    bool icon = false;
    bool modal = false;
    bool windowVisible = false;
    QString buttons;
    QString caption;
    QString text;
};

MessageBoxSeen parseMessage(const QString &answer)
{
    // "message ICON MODAL VISIBLE BUTTONS|CAPTION|TEXT"
    MessageBoxSeen seen;
    if (!answer.startsWith("message "))
        return seen;
    const QStringList parts = answer.mid(8).split('|');
    const QStringList flags = parts.value(0).split(' ');
    seen.valid = parts.size() >= 3 && flags.size() >= 4;
    seen.icon = flags.value(0) == "1";
    seen.modal = flags.value(1) == "1";
    seen.windowVisible = flags.value(2) == "1";
    seen.buttons = flags.mid(3).join(' ');
    seen.caption = parts.value(1);
    seen.text = parts.mid(2).join('|').replace("\\n", "\n");
    return seen;
}

struct ControlSeen
{
    QString windowClass;
    quint32 style = 0;
    QRect rect;
    QString text;
};

ControlSeen parseControl(const QString &answer)
{
    // "control CLASS STYLE X Y W H|TEXT"
    ControlSeen seen;
    const qsizetype bar = answer.indexOf('|');
    const QStringList words = answer.left(bar).split(' ');
    if (words.size() < 7 || bar < 0)
        return seen;
    seen.windowClass = words[1];
    seen.style = words[2].toUInt(nullptr, 16);
    seen.rect = QRect(words[3].toInt(), words[4].toInt(), words[5].toInt(), words[6].toInt());
    seen.text = answer.mid(bar + 1);
    return seen;
}

} // namespace

class TestWinWindow : public QObject
{
    Q_OBJECT

private:
    QString m_prefixDir; // made by scripts/wine-prefix.sh
    QString m_prefix32Dir; // a 32-bit Windows, made by scripts/wine-prefix.sh DIR win32
    QString m_display;
    QProcess m_xvfb;
    QTemporaryDir m_work;
    QString m_wine64;
    QString m_wine32;
    QString m_wineserver;
    QStringList m_arches;

    // The program of one test: a folder with frequenz.exe and the TORMA.dll it needs, the
    // program started under Wine, and the observer.
    struct Run
    {
        QString arch;
        QString folder;
        QProcess program;
        std::unique_ptr<LineProcess> observer;
        QElapsedTimer started;
    };
    std::unique_ptr<Run> m_run;

    QString wineFor(const QString &arch) const { return arch == "i686" ? m_wine32 : m_wine64; }

    QProcessEnvironment environment(const QString &folder = {}) const
    {
        auto e = QProcessEnvironment::systemEnvironment();
        e.insert("WINEPREFIX", m_prefixDir + "/prefix");
        e.insert("WINEDEBUG", "-all");
        // No menu entries or icons in the home folder from the installer's shortcuts; no
        // session bus autolaunched on the X display for Wine's services.
        e.insert("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
        e.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/frequenz-no-bus");
        e.insert("TMPDIR", m_prefixDir + "/tmp");
        e.insert("DISPLAY", m_display);
        e.remove("WAYLAND_DISPLAY");
        if (!folder.isEmpty())
            e.insert("FAKE_TORMA_DIR", windowsPath(folder));
        // The language Wine gives its programs, from a locale made for the test.
        if (!m_locale.isEmpty()) {
            e.insert("LOCPATH", m_localeDir.path());
            e.insert("LC_ALL", m_locale);
            e.insert("LANG", m_locale);
        }
        return e;
    }

    bool runWine(const QString &program, const QStringList &arguments, int ms = 120000)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setStandardOutputFile(m_prefixDir + "/test-wine.log", QIODevice::Append);
        p.setStandardErrorFile(m_prefixDir + "/test-wine.log", QIODevice::Append);
        p.start(program, arguments);
        return p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // The installer's traces in the registry: the uninstall entry, in the view of the program's
    // bitness, and the vendor's key that installers before this one made.
    static constexpr const char *kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Frequenz";
    static constexpr const char *kVendorKey = "HKLM\\Software\\The Frequenz developers";
    static QString viewOf(const QString &arch) { return arch == "i686" ? "/reg:32" : "/reg:64"; }

    QString installerOf(const QString &arch) const
    {
        const QStringList found = QDir(build(arch)).entryList({"Frequenz-*.exe"}, QDir::Files);
        return found.isEmpty() ? QString() : build(arch) + "/" + found.first();
    }

    // Runs a program under Wine in the prefix made in `prefixDir` to its end, with its output on
    // `output` if given: its exit code, -1 when it did not end.
    int runIn(const QString &prefixDir, const QString &wine, const QStringList &arguments, QString *output = nullptr)
    {
        QProcess p;
        auto e = environment();
        e.insert("WINEPREFIX", prefixDir + "/prefix");
        e.insert("TMPDIR", prefixDir + "/tmp");
        p.setProcessEnvironment(e);
        if (!output)
            p.setStandardOutputFile(prefixDir + "/test-wine.log", QIODevice::Append);
        p.setStandardErrorFile(prefixDir + "/test-wine.log", QIODevice::Append);
        p.start(wine, arguments);
        if (!p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        if (output)
            *output = QString::fromLocal8Bit(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    bool keyExists(const QString &prefixDir, const QString &key, const QString &view = "/reg:32")
    {
        return runIn(prefixDir, m_wine32, {"reg", "query", key, view}) == 0;
    }
    // No uninstall entry in either view, and no vendor's key.
    void verifyNoEntry(const QString &prefixDir)
    {
        for (const char *view : {"/reg:32", "/reg:64"}) {
            QVERIFY2(!keyExists(prefixDir, kUninstallKey, view), view);
            QVERIFY2(!keyExists(prefixDir, kVendorKey, view), view);
        }
    }
    // The uninstall entry's values in `view`, by name: "REG_SZ text" or "REG_DWORD 0x1".
    QMap<QString, QString> entryIn(const QString &view)
    {
        QString out;
        QMap<QString, QString> values;
        if (runIn(m_prefixDir, m_wine32, {"reg", "query", kUninstallKey, view}, &out) != 0)
            return values;
        static const QRegularExpression line(R"(^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$)");
        for (const QString &l : out.split('\n'))
            if (const auto m = line.match(l); m.hasMatch())
                values[m.captured(1)] = m.captured(2) + ' ' + m.captured(3);
        return values;
    }
    QString menuFolder(const QString &prefixDir) const
    {
        return prefixDir + "/prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Frequenz";
    }
    // The Windows that Wine says it is, by winecfg's names: win2k, winxp, winxp64, vista, win7...
    bool useWindowsVersion(const QString &prefixDir, const QString &version)
    {
        const QString wine = prefixDir == m_prefix32Dir ? m_wine32 : m_wine64;
        return runIn(prefixDir, wine, {"winecfg", "/v", version}) == 0;
    }

    // The system's DPI: HKCU's setting, which Windows has too, and HKCC's, which Wine prefers.
    // A program started while the session's desktop still runs may get the DPI that the desktop
    // started with, so the session is ended and begun again after a change.
    bool useDpi(int dpi)
    {
        if (dpi == m_dpi)
            return true;
        m_dpi = 0; // unknown until every step has worked
        for (const char *key : {"HKCU\\Control Panel\\Desktop", "HKCC\\Software\\Fonts"})
            if (!runWine(m_wine64, {"reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", QString::number(dpi), "/f"}))
                return false;
        runWine(m_wineserver, {"-k"});
        if (!runWine(m_wineserver, {"-w"}) || !runWine(m_wineserver, {"-p"}))
            return false;
        m_dpi = dpi;
        return true;
    }

    // Starts frequenz.exe of `arch` in a folder of its own, beside the TORMA.dll named by
    // `library`: "fake" (scripted by `opens`), "real", "none", "text" (no DLL at all) or a path.
    // `dpiSource` "monitor" or "system" starts the program's test build with the newer DPI
    // functions hidden from it, as on Windows 8.1 or 7. `covered`: the observer first shows a
    // window of its own in front, as another program the user works in.
    Run &start(const QString &arch, const QString &library = "fake", const QStringList &opens = {"1"},
               const QString &current = {}, const QString &dpiSource = {}, bool covered = false)
    {
        m_run = std::make_unique<Run>();
        Run &run = *m_run;
        run.arch = arch;
        run.folder = m_work.filePath(QString("run-%1").arg(++m_runs));
        QDir().mkpath(run.folder);
        QFile::copy(build(arch) + (dpiSource.isEmpty() ? "/bin/frequenz.exe" : "/tests/frequenz-dpisource.exe"),
                    run.folder + "/frequenz.exe");
        if (library == "fake")
            QFile::copy(build(arch) + "/tests/fake/TORMA.dll", run.folder + "/TORMA.dll");
        else if (library == "real")
            QFile::copy(build(arch) + "/bin/TORMA.dll", run.folder + "/TORMA.dll");
        else if (library == "text") {
            QFile text(run.folder + "/TORMA.dll");
            if (text.open(QIODevice::WriteOnly))
                text.write("not a library\n");
        } else if (library != "none")
            QFile::copy(library, run.folder + "/TORMA.dll");
        QFile script(run.folder + "/opens.txt");
        if (script.open(QIODevice::WriteOnly))
            script.write((opens.join('\n') + '\n').toUtf8());
        script.close();
        QFile(run.folder + "/bytes.txt").open(QIODevice::WriteOnly);
        QProcessEnvironment e = environment(run.folder);
        if (!dpiSource.isEmpty())
            e.insert("FREQUENZ_DPI_SOURCE", dpiSource);
        run.program.setProcessEnvironment(e);
        run.program.setWorkingDirectory(current.isEmpty() ? run.folder : current);
        run.program.setStandardOutputFile(QProcess::nullDevice());
        run.program.setStandardErrorFile(run.folder + "/stderr.txt");
        m_covered = false;
        if (covered) {
            run.observer = std::make_unique<LineProcess>(wineFor(arch), environment(), build(arch) + "/tests/observer.exe");
            m_covered = ask("cover") == "covered";
        }
        run.started.start();
        run.program.start(wineFor(arch), {run.folder + "/frequenz.exe"});
        run.program.waitForStarted(30000);
        if (!covered)
            run.observer = std::make_unique<LineProcess>(wineFor(arch), environment(), build(arch) + "/tests/observer.exe");
        return run;
    }

    QString ask(const QString &line, int ms = 60000) { return m_run->observer->command(line, ms); }

    // The window once shown: "window PID DPI WIDTH HEIGHT 1".
    QStringList shownWindow()
    {
        const QStringList words = ask("find 30000").split(' ');
        return words.value(5) == "1" ? words : QStringList();
    }

    // The calls the fake TORMA.dll recorded, without their times.
    QStringList calls() const
    {
        QFile file(m_run->folder + "/calls.txt");
        QStringList out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                out << QString::fromUtf8(line.left(line.lastIndexOf(" at ")));
        return out;
    }

    // The times of the calls named `name`, in milliseconds.
    QList<double> callTimes(const QString &name) const
    {
        QFile file(m_run->folder + "/calls.txt");
        QList<double> out;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (line.startsWith(name.toUtf8()))
                    out << line.mid(line.lastIndexOf(" at ") + 4).toDouble();
        return out;
    }

    QStringList startupCalls(const QStringList &all) const
    {
        QStringList out;
        for (const QString &c : all)
            if (!c.startsWith("READBYTE"))
                out << c;
        return out;
    }

    void sendBytes(const QList<int> &bytes)
    {
        QFile file(m_run->folder + "/bytes.txt");
        QByteArray text;
        for (int b : bytes)
            text += QByteArray::number(b) + '\n';
        QVERIFY(file.open(QIODevice::Append) && file.write(text) == text.size());
    }

    void scriptOpens(const QStringList &opens)
    {
        QFile file(m_run->folder + "/opens.txt");
        QVERIFY(file.open(QIODevice::Append));
        file.write((opens.join('\n') + '\n').toUtf8());
    }

    QString textOf(const QString &name) { return parseControl(ask("control " + QString::number(kIds[name]))).text; }
    bool checked(const QString &name) { return ask("checked " + QString::number(kIds[name])) == "checked 1"; }
    int barPixels() { return ask("bar").mid(4).toInt(); }

    // Closes the window and returns the program's exit code, -1 when it did not end.
    int closeAndWait()
    {
        ask("close");
        if (!m_run->program.waitForFinished(30000))
            return -1;
        return m_run->program.exitStatus() == QProcess::NormalExit ? m_run->program.exitCode() : -1;
    }

    void stopRun()
    {
        if (!m_run)
            return;
        if (m_run->program.state() != QProcess::NotRunning) {
            m_run->program.kill();
            m_run->program.waitForFinished(10000);
        }
        m_run.reset();
    }

    void addArchRows()
    {
        QTest::addColumn<QString>("arch");
        for (const QString &arch : m_arches)
            QTest::newRow(qPrintable(arch)) << arch;
    }

    // Windows' own text for an error, as the observer reads it in the prefix.
    QString windowsText(int error) { return ask("errortext " + QString::number(error)).mid(10); }

    QTemporaryDir m_localeDir; // de_DE.UTF-8 and en_US.UTF-8, made by localedef
    QStringList m_locales;     // those made
    QString m_locale;          // the one Wine's programs are started in; empty: the test's own

    int m_runs = 0;
    bool m_covered = false; // the observer's window was in front when the program started
    int m_dpi = 0; // the system's DPI in the prefix now; 0 when not known

private slots:
    void initTestCase()
    {
        m_prefixDir = qEnvironmentVariable("FREQUENZ_WINE_PREFIX");
        m_prefix32Dir = qEnvironmentVariable("FREQUENZ_WINE_PREFIX32");
        m_wine64 = QStandardPaths::findExecutable("wine64");
        if (m_wine64.isEmpty() && QFileInfo("/usr/lib/wine/wine64").isExecutable())
            m_wine64 = "/usr/lib/wine/wine64";
        m_wineserver = QStandardPaths::findExecutable("wineserver");
        if (m_wineserver.isEmpty())
            m_wineserver = "/usr/lib/wine/wineserver";
        if (m_wine64.isEmpty())
            QSKIP("Wine is missing: no wine64 (Debian: wine64)");
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            QSKIP("Xvfb is missing (Debian: xvfb)");
        QVERIFY2(QFileInfo::exists(m_prefixDir + "/prefix/system.reg"), "no Wine prefix: scripts/wine-prefix.sh makes it");
        QVERIFY2(QFileInfo::exists(build("x86_64") + "/bin/frequenz.exe"), "frequenz.exe is not built");
        m_arches << "x86_64";
        // 32-bit programs need Wine's 32-bit half (Debian: wine32 of the i386 architecture).
        if (QFileInfo("/usr/lib/wine/wine").isExecutable() && QFileInfo::exists(build("i686") + "/bin/frequenz.exe")) {
            m_wine32 = "/usr/lib/wine/wine";
            m_arches << "i686";
        } else {
            qInfo("No wine32 (Debian: wine32 of the i386 architecture): the i686 build is not run");
        }
        QVERIFY(m_work.isValid());

        // An X server of our own; -displayfd tells the display it took.
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QVERIFY(m_xvfb.waitForStarted(10000));
        QDeadlineTimer deadline(20000);
        while (!m_xvfb.canReadLine() && !deadline.hasExpired())
            m_xvfb.waitForReadyRead(500);
        m_display = ":" + QString::fromLatin1(m_xvfb.readLine()).trimmed();
        QVERIFY2(m_display.size() > 1, "Xvfb gave no display");
        // The installer's languages: locales of the test's own, so that the machine's are left alone.
        for (const char *locale : {"de_DE", "en_US"}) {
            QProcess define;
            define.start("localedef", {"-i", locale, "-f", "UTF-8", m_localeDir.filePath(QString(locale) + ".UTF-8")});
            if (define.waitForFinished(60000) && define.exitStatus() == QProcess::NormalExit && define.exitCode() == 0)
                m_locales << QString(locale) + ".UTF-8";
        }
        if (m_locales.size() < 2)
            qInfo("localedef could not make de_DE.UTF-8 and en_US.UTF-8 (Debian: locales): the installer is tried in the test's language only");
        // The server stays up for the whole run, so that each program starts in a warm prefix.
        runWine(m_wineserver, {"-p"}); // fails when one runs already, which is as good
        QVERIFY(useDpi(96));
    }

    void cleanupTestCase()
    {
        stopRun();
        if (!m_wineserver.isEmpty() && !m_prefixDir.isEmpty()) {
            runWine(m_wineserver, {"-k"});
            runWine(m_wineserver, {"-w"});
        }
        if (!m_wineserver.isEmpty() && QFileInfo::exists(m_prefix32Dir + "/prefix")) {
            runIn(m_prefix32Dir, m_wineserver, {"-k"});
            runIn(m_prefix32Dir, m_wineserver, {"-w"});
        }
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(5000);
        }
    }

    // Every test at 96 dpi but where it asks for another.
    void init() { QVERIFY(useDpi(96)); }

    void cleanup()
    {
        stopRun();
        m_locale.clear();
    }

    void startsOnTheFirstPortThatOpens_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QStringList>("opens");
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<QStringList>("expectedMessages");
        QTest::addColumn<QString>("selected");
        const QStringList com1{"OPENCOM COM1:9600,N,8,1 1", "RTS 1", "DTR 1"};
        const QStringList com2{"OPENCOM COM1:9600,N,8,1 0", "OPENCOM COM2:9600,N,8,1: 1", "OPENCOM COM2:9600,N,8,1 1",
                               "RTS 1", "DTR 1", "RTS 1", "DTR 1"};
        const QStringList none{"OPENCOM COM1:9600,N,8,1 0", "OPENCOM COM2:9600,N,8,1: 0", "OPENCOM COM2:9600,N,8,1 0",
                               "RTS 1", "DTR 1", "RTS 1", "DTR 1"};
        for (const QString &arch : m_arches) {
            QTest::addRow("%s: COM1 opens", qPrintable(arch)) << arch << QStringList{"1"} << com1 << QStringList() << "Option1";
            QTest::addRow("%s: COM1 fails, COM2 opens", qPrintable(arch))
                << arch << QStringList{"0", "1", "1"} << com2 << QStringList() << "Option2";
            QTest::addRow("%s: no port opens", qPrintable(arch))
                << arch << QStringList{"0", "0", "0"} << none
                << QStringList{"COM2 nicht verfügbar", "Schnittstelle nicht verfügbar"} << "Option2";
        }
    }
    void startsOnTheFirstPortThatOpens()
    {
        QFETCH(QString, arch);
        QFETCH(QStringList, opens);
        QFETCH(QStringList, expectedCalls);
        QFETCH(QStringList, expectedMessages);
        QFETCH(QString, selected);
        start(arch, "fake", opens);
        for (const QString &expected : expectedMessages) {
            const MessageBoxSeen box = parseMessage(ask("message 30000"));
            QVERIFY2(box.valid, "no message box came");
            QCOMPARE(box.text, expected);
            QCOMPARE(box.caption, QString("Frequenz"));
            QCOMPARE(box.buttons, QString("OK"));
            QVERIFY(!box.icon);
            QVERIFY2(box.modal, "the message box is not modal to the window");
            QVERIFY2(!box.windowVisible, "the window shows before the start-up sequence has ended");
            QCOMPARE(ask("answer"), QString("answered"));
        }
        const QStringList window = shownWindow();
        QVERIFY2(!window.isEmpty(), "the window was not shown");
        qInfo("%s: from the start under Wine to the window shown: %lld ms", qPrintable(arch), m_run->started.elapsed());
        QCOMPARE(ask("message 300"), QString("none"));
        QCOMPARE(startupCalls(calls()), expectedCalls);
        for (int port = 1; port <= 9; ++port) {
            const QString name = "Option" + QString::number(port);
            QCOMPARE(checked(name), name == selected);
        }
        QCOMPARE(closeAndWait(), 0);
        QCOMPARE(calls().filter("CLOSECOM").size(), 1);
    }

    // A box before the window shows must not be lost behind another window: no hidden owner, a
    // taskbar button, in front and active.
    void bringsEachBoxBeforeTheWindowToTheFront_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("covered");
        QTest::addColumn<QStringList>("expectedMessages");
        const QStringList noPort{"COM2 nicht verfügbar", "Schnittstelle nicht verfügbar"};
        const QStringList fatal{QString::fromUtf8(texts::kLibraryUnavailable)};
        for (const QString &arch : m_arches)
            for (bool covered : {false, true}) {
                const char *where = covered ? "another window in front" : "nothing in front";
                QTest::addRow("%s: no port opens, %s", qPrintable(arch), where) << arch << "fake" << covered << noPort;
                QTest::addRow("%s: no TORMA.dll, %s", qPrintable(arch), where) << arch << "none" << covered << fatal;
            }
    }
    void bringsEachBoxBeforeTheWindowToTheFront()
    {
        QFETCH(QString, arch);
        QFETCH(QString, library);
        QFETCH(bool, covered);
        QFETCH(QStringList, expectedMessages);
        start(arch, library, {"0", "0", "0"}, {}, {}, covered);
        QVERIFY2(!covered || m_covered, "the observer's window did not come to the front");
        for (const QString &expected : expectedMessages) {
            const MessageBoxSeen box = parseMessage(ask("message 30000"));
            QVERIFY2(box.valid, "no message box came");
            QVERIFY2(box.text.startsWith(expected), qPrintable(box.text));
            QVERIFY(!box.windowVisible);
            QVERIFY2(box.modal, "the window takes input while the box is open");
            // "boxstate HIDDENOWNER FOREGROUND ACTIVE TASKBAR"
            QTRY_COMPARE_WITH_TIMEOUT(ask("boxstate"), QString("boxstate 0 1 1 1"), 5000);
            QCOMPARE(ask("answer"), QString("answered"));
        }
        if (library == "none") {
            QVERIFY(m_run->program.waitForFinished(30000));
            QCOMPARE(m_run->program.exitCode(), 1);
        } else {
            QVERIFY(!shownWindow().isEmpty());
            QCOMPARE(closeAndWait(), 0);
        }
    }

    void placesEveryControl_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("dpiSource");
        // The same window from the fallbacks of Windows 8.1 (GetDpiForMonitor) and 7 (the
        // system DPI, the system's metrics scaled).
        for (const QString &arch : m_arches)
            for (int dpi : {96, 144}) {
                QTest::addRow("%s at %d dpi", qPrintable(arch), dpi) << arch << dpi << QString();
                QTest::addRow("%s at %d dpi, DPI of the monitor", qPrintable(arch), dpi) << arch << dpi << "monitor";
                QTest::addRow("%s at %d dpi, the system DPI", qPrintable(arch), dpi) << arch << dpi << "system";
            }
    }
    void placesEveryControl()
    {
        QFETCH(QString, arch);
        QFETCH(int, dpi);
        QFETCH(QString, dpiSource);
        QVERIFY(useDpi(dpi));
        start(arch, "fake", {"1"}, {}, dpiSource);
        const QStringList window = shownWindow();
        QVERIFY(!window.isEmpty());
        if (!dpiSource.isEmpty()) { // the fallback is the one in use
            QFile said(m_run->folder + "/stderr.txt");
            QVERIFY(said.open(QIODevice::ReadOnly));
            const QByteArray text = said.readAll().replace('\r', "");
            QVERIFY2(text.contains("DPI source: " + dpiSource.toUtf8() + '\n'), text.constData());
        }
        QCOMPARE(window.value(2).toInt(), dpi);
        // 5700 x 4215 twips: 380 x 281 at 96 dpi, 570 x 422 at 144.
        QCOMPARE(QSize(window.value(3).toInt(), window.value(4).toInt()),
                 QSize(twipsToPixels(5700, dpi), twipsToPixels(4215, dpi)));

        struct Expected { const char *name; const char *windowClass; const char *text; int left, top, width, height; };
        const Expected table[] = {
            {"Label1", "Static", "Frequenz:", 360, 240, 1815, 495}, {"Text1", "Edit", "0 Hz", 2400, 240, 3015, 495},
            {"Check1", "Button", "Drehzahl:", 120, 840, 1935, 495}, {"Text2", "Edit", "0 U / min", 2400, 960, 3015, 495},
            {"Command1", "Button", "Anzeigen löschen", 1560, 2280, 2775, 375},
            {"Option1", "Button", "COM1", 840, 2880, 1095, 255}, {"Option2", "Button", "COM2", 1800, 2880, 1095, 255},
            {"Option3", "Button", "COM3", 2760, 2880, 975, 255}, {"Option4", "Button", "COM4", 3720, 2880, 975, 255},
            {"Option5", "Button", "COM5", 840, 3360, 855, 255},  {"Option6", "Button", "COM6", 1800, 3360, 855, 255},
            {"Option7", "Button", "COM7", 2760, 3360, 855, 255}, {"Option8", "Button", "COM8", 3720, 3360, 975, 255},
            {"Option9", "Button", "COM9", 840, 3840, 855, 255},
        };
        for (const Expected &e : table) {
            const ControlSeen seen = parseControl(ask("control " + QString::number(kIds[e.name])));
            const PixelRect r = twipsToPixels({e.left, e.top, e.width, e.height}, dpi);
            QVERIFY2(seen.windowClass.compare(e.windowClass, Qt::CaseInsensitive) == 0,
                     qPrintable(QString("%1: %2").arg(e.name, seen.windowClass)));
            QCOMPARE(seen.rect, QRect(r.x, r.y, r.width, r.height));
            QCOMPARE(seen.text, QString::fromUtf8(e.text));
        }
        // The kinds, as the button styles and edit styles say them.
        auto kind = [&](const QString &name) { return parseControl(ask("control " + QString::number(kIds[name]))).style & 0x0F; };
        QCOMPARE(kind("Check1"), 0x3u);   // BS_AUTOCHECKBOX
        QCOMPARE(kind("Command1"), 0x0u); // BS_PUSHBUTTON
        for (int port = 1; port <= 9; ++port)
            QCOMPARE(kind("Option" + QString::number(port)), 0x9u); // BS_AUTORADIOBUTTON

        // The large texts: 18 pt, regular, upright, in a face where each text fits its control.
        for (const QString &name : QStringList{"Label1", "Text1", "Check1", "Text2"}) {
            const QString answer = ask("font " + QString::number(kIds[name]));
            const QStringList f = answer.mid(5).split('|');
            QVERIFY2(f.size() == 7, qPrintable(answer));
            qInfo("%s at %d dpi, %s: %s", qPrintable(arch), dpi, qPrintable(name), qPrintable(answer));
            QCOMPARE(f[1].toInt(), -MulDivRound(18, dpi, 72));
            QCOMPARE(f[2].toInt(), 400);
            QCOMPARE(f[3].toInt(), 0);
            QVERIFY2(f[0].compare(f[4], Qt::CaseInsensitive) == 0, qPrintable("drawn in another face: " + answer));
            QVERIFY2(f[5].toInt() <= f[6].toInt(), qPrintable("the text does not fit: " + answer));
        }

        // The bar painted at the window's DPI: 5000 twips from its left edge.
        QCOMPARE(barPixels(), 0);
        QCOMPARE(ask("click " + QString::number(kIds["Check1"])), QString("clicked"));
        sendBytes({1, 0});
        QTRY_COMPARE_WITH_TIMEOUT(barPixels(), twipsToPixels({360, 1680, 5000, 255}, dpi).width, 5000);
        QCOMPARE(closeAndWait(), 0);
    }

    void showsEachTickAndClears_data() { addArchRows(); }
    void showsEachTickAndClears()
    {
        QFETCH(QString, arch);
        start(arch);
        const QStringList window = shownWindow();
        QCOMPARE(window.mid(3, 2), QStringList({"380", "281"})); // laid out at 96 dpi
        const QList<double> loaded = callTimes("DTR");
        QCOMPARE(ask("click " + QString::number(kIds["Check1"])), QString("clicked"));
        QTRY_VERIFY(checked("Check1"));
        sendBytes({0, 10});
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text1"), QString(" 10 Hz"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text2"), QString(" 600 U / min"), 3000);
        // 600 twips: 40 pixels at 96 dpi, from the bar's left edge.
        QTRY_COMPARE_WITH_TIMEOUT(barPixels(), twipsToPixels({360, 1680, 600, 255}).width, 3000);
        const QList<double> reads = callTimes("READBYTE");
        QVERIFY(!reads.isEmpty() && !loaded.isEmpty());
        qInfo("%s: first tick %.1f ms after the start-up sequence", qPrintable(arch), reads.first() - loaded.last());
        QVERIFY2(reads.first() - loaded.last() >= 1000, "the first tick came before one interval had passed");

        sendBytes({1, 0}); // 256 Hz, 15360 rpm: capped at 5000
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text2"), QString(" 5000 U / min"), 3000);
        QCOMPARE(textOf("Text1"), QString(" 256 Hz"));
        QTRY_COMPARE_WITH_TIMEOUT(barPixels(), twipsToPixels({360, 1680, 5000, 255}).width, 3000);

        // Clear: everything empty at once; the next tick shows the held bytes again.
        const int readsBefore = callTimes("READBYTE").size();
        QCOMPARE(ask("click " + QString::number(kIds["Command1"])), QString("clicked"));
        QTRY_COMPARE(textOf("Text1"), QString());
        QCOMPARE(textOf("Text2"), QString());
        QTRY_COMPARE(barPixels(), 0);
        if (callTimes("READBYTE").size() == readsBefore) // no tick came between: all three still empty
            QCOMPARE(textOf("Text1"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text1"), QString(" 256 Hz"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text2"), QString(" 5000 U / min"), 3000);

        // Unchecked: the next tick empties the speed and drops the bar.
        QCOMPARE(ask("click " + QString::number(kIds["Check1"])), QString("clicked"));
        QTRY_VERIFY(!checked("Check1"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text2"), QString(), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(barPixels(), 0, 3000);
        QCOMPARE(textOf("Text1"), QString(" 256 Hz"));
        QCOMPARE(closeAndWait(), 0);
        QCOMPARE(calls().filter("CLOSECOM").size(), 1);
    }

    void reportsAPortThatDoesNotOpen_data() { addArchRows(); }
    void reportsAPortThatDoesNotOpen()
    {
        QFETCH(QString, arch);
        start(arch, "fake", {"1", "0"}); // COM1 at start-up, then the pick fails
        QVERIFY(!shownWindow().isEmpty());
        QCOMPARE(ask("click " + QString::number(kIds["Option5"])), QString("clicked"));
        const MessageBoxSeen box = parseMessage(ask("message 10000"));
        QCOMPARE(box.text, QString("COM5 nicht verfügbar"));
        QVERIFY(box.modal);
        QVERIFY(box.windowVisible);
        QCOMPARE(ask("answer"), QString("answered"));
        QTRY_COMPARE(startupCalls(calls()).mid(3),
                     QStringList({"OPENCOM COM5:9600,N,8,1 0", "RTS 1", "DTR 1"}));
        QVERIFY(checked("Option5"));
        QVERIFY(!checked("Option1"));
        QCOMPARE(closeAndWait(), 0);
    }

    void movesTheFocusAsTheKeyboardSays_data() { addArchRows(); }
    void movesTheFocusAsTheKeyboardSays()
    {
        QFETCH(QString, arch);
        start(arch);
        QVERIFY(!shownWindow().isEmpty());
        const auto focus = [this] { return ask("focus").mid(6).toInt(); };
        QTRY_COMPARE(focus(), kIds["Option1"]);
        // Tab: the radio group as one stop, then the table's order; the label never.
        for (const char *next : {"Text1", "Check1", "Text2", "Command1", "Option1"}) {
            ask("key " + QString::number(kVkTab));
            QTRY_COMPARE(focus(), kIds[next]);
        }
        // The arrows within the group, selecting as they go, which opens the port.
        ask("key " + QString::number(kVkRight));
        QTRY_COMPARE(focus(), kIds["Option2"]);
        QTRY_VERIFY(checked("Option2"));
        QTRY_VERIFY(calls().contains("OPENCOM COM2:9600,N,8,1 1"));
        ask("key " + QString::number(kVkLeft));
        QTRY_COMPARE(focus(), kIds["Option1"]);
        QTRY_VERIFY(checked("Option1"));
        // Tab from the group goes on from the button selected.
        ask("key " + QString::number(kVkTab));
        QTRY_COMPARE(focus(), kIds["Text1"]);
        QCOMPARE(closeAndWait(), 0);
    }

    void closesThePortOnce_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<bool>("endSession");
        for (const QString &arch : m_arches) {
            QTest::addRow("%s: window closed", qPrintable(arch)) << arch << false;
            QTest::addRow("%s: log-off, then closed", qPrintable(arch)) << arch << true;
        }
    }
    void closesThePortOnce()
    {
        QFETCH(QString, arch);
        QFETCH(bool, endSession);
        start(arch, "fake", {"0", "0", "0"}); // no port ever opened
        for (int i = 0; i < 2; ++i) {
            QVERIFY(parseMessage(ask("message 30000")).valid);
            QCOMPARE(ask("answer"), QString("answered"));
        }
        QVERIFY(!shownWindow().isEmpty());
        if (endSession) {
            QCOMPARE(ask("endsession"), QString("endsession 1"));
            QCOMPARE(calls().filter("CLOSECOM").size(), 1);
        }
        QCOMPARE(closeAndWait(), 0);
        QCOMPARE(calls().filter("CLOSECOM").size(), 1);
        QVERIFY(calls().last().startsWith("CLOSECOM"));
    }

    void reportsALibraryThatDoesNotLoad_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("library");
        QTest::addColumn<int>("error"); // ERROR_MOD_NOT_FOUND, ERROR_BAD_EXE_FORMAT
        for (const QString &arch : m_arches) {
            const QString other = arch == "i686" ? "x86_64" : "i686";
            QTest::addRow("%s: no TORMA.dll", qPrintable(arch)) << arch << "none" << 126;
            QTest::addRow("%s: TORMA.dll in the current folder only", qPrintable(arch)) << arch << "current" << 126;
            QTest::addRow("%s: a TORMA.dll that is no DLL", qPrintable(arch)) << arch << "text" << 193;
            if (QFileInfo::exists(build(other) + "/bin/TORMA.dll"))
                QTest::addRow("%s: the TORMA.dll of %s", qPrintable(arch), qPrintable(other))
                    << arch << build(other) + "/bin/TORMA.dll" << 193;
        }
    }
    void reportsALibraryThatDoesNotLoad()
    {
        QFETCH(QString, arch);
        QFETCH(QString, library);
        QFETCH(int, error);
        QTemporaryDir current;
        QVERIFY(current.isValid());
        if (library == "current")
            QVERIFY(QFile::copy(build(arch) + "/bin/TORMA.dll", current.filePath("TORMA.dll")));
        start(arch, library == "current" ? "none" : library, {"1"}, current.path());
        const MessageBoxSeen box = parseMessage(ask("message 30000"));
        QVERIFY2(box.valid, "no message box came");
        QVERIFY2(!box.windowVisible, "the window was shown");
        QCOMPARE(box.caption, QString("Frequenz"));
        // The headline, what to do, and the file with Windows' own words for what went wrong, in
        // the prefix's language; no number.
        const QString reason = windowsText(error).replace("%1", "TORMA.dll");
        QVERIFY2(reason.size() > 3, qPrintable(reason));
        const QString head = QString::fromUtf8("Die Bibliothek TORMA kann nicht geladen werden.\n\n"
                                               "Bitte installieren Sie Frequenz neu.\n\n");
        QVERIFY2(box.text.startsWith(head), qPrintable(box.text));
        QVERIFY2(box.text.endsWith("TORMA.dll: " + reason), qPrintable(box.text));
        QVERIFY2(!box.text.contains(QString::number(error)), qPrintable(box.text));
        QCOMPARE(ask("answer"), QString("answered"));
        QVERIFY(m_run->program.waitForFinished(30000));
        QCOMPARE(m_run->program.exitCode(), 1);
    }

    void readsTheCounterThroughTorma_data() { addArchRows(); }
    void readsTheCounterThroughTorma()
    {
        QFETCH(QString, arch);
        PseudoTerminal counter;
        QVERIFY(counter.valid());
        const QString com1 = m_prefixDir + "/ports/com1";
        QFile::remove(com1);
        QVERIFY(QFile::link(QString::fromStdString(counter.path()), com1));
        auto unlink = qScopeGuard([&] { QFile::remove(com1); });
        start(arch, "real");
        // The counter: 50 Hz, two bytes each interval.
        QTimer sender;
        connect(&sender, &QTimer::timeout, this, [&] { counter.send(QByteArray("\x00\x32", 2)); });
        sender.start(500);
        QVERIFY(!shownWindow().isEmpty());
        QCOMPARE(ask("message 300"), QString("none")); // COM1 opened
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text1"), QString(" 50 Hz"), 15000);
        QCOMPARE(closeAndWait(), 0);
    }

    void installsRunsAndUninstalls_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("uninstallLink");
        QTest::addColumn<QString>("publisher");
        QTest::addColumn<QString>("portsLink");
        for (const QString &arch : m_arches) {
            if (m_locales.contains("de_DE.UTF-8"))
                QTest::addRow("%s, German", qPrintable(arch)) << arch << "de_DE.UTF-8" << "Frequenz deinstallieren.lnk"
                                                              << "Die Frequenz-Entwickler" << QString::fromUtf8("Schnittstellen prüfen.lnk");
            if (m_locales.contains("en_US.UTF-8"))
                QTest::addRow("%s, English", qPrintable(arch)) << arch << "en_US.UTF-8" << "Uninstall Frequenz.lnk"
                                                               << "The Frequenz developers" << "Check serial ports.lnk";
        }
    }
    void installsRunsAndUninstalls()
    {
        QFETCH(QString, arch);
        QFETCH(QString, locale);
        QFETCH(QString, uninstallLink);
        QFETCH(QString, publisher);
        QFETCH(QString, portsLink);
        if (installerOf(arch).isEmpty())
            QSKIP("No installer built: cmake --build --preset windows-<arch> --target package (makensis: Debian's nsis)");
        if (m_wine32.isEmpty())
            QSKIP("The installer is a 32-bit program: no wine32 (Debian: wine32 of the i386 architecture)");
        m_locale = locale;
        const QString target = m_work.filePath(QString("installed-%1").arg(++m_runs));
        // The oldest Windows the program runs on.
        QVERIFY(useWindowsVersion(m_prefixDir, "win7"));
        // /S silently; /D= the folder, last and unquoted, as NSIS wants it.
        QCOMPARE(runIn(m_prefixDir, m_wine32, {installerOf(arch), "/S", "/D=" + windowsPath(target)}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target + "/frequenz.exe"), 30000);
        for (const char *file : {"TORMA.dll", "torma-ports.exe", "frequenz-record.exe", "Uninstall.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"})
            QVERIFY2(QFileInfo::exists(target + "/" + file), file);
        // The licence texts for a person: each paragraph one line, Windows' line ends, no
        // package-format lines.
        QFile licence(target + "/LICENSE.txt");
        QVERIFY(licence.open(QIODevice::ReadOnly));
        const QList<QByteArray> licenceLines = licence.readAll().split('\n');
        QVERIFY(std::any_of(licenceLines.begin(), licenceLines.end(), [](const QByteArray &l) {
            return l.startsWith("Permission is hereby granted") && l.endsWith("subject to the following conditions:\r");
        }));
        // The port check in the Start menu, under the installation's language's name, opening
        // torma-ports.exe so that it waits for a key.
        QFile portsEntry(menuFolder(m_prefixDir) + "/" + portsLink);
        QVERIFY2(portsEntry.open(QIODevice::ReadOnly), qPrintable(portsEntry.fileName() + " is not there"));
        const QByteArray link = portsEntry.readAll();
        for (const char16_t *part : {u"torma-ports.exe", u"--wait"})
            QVERIFY2(link.contains(QByteArray(reinterpret_cast<const char *>(part), qsizetype(std::char_traits<char16_t>::length(part) * 2))),
                     qPrintable(QString::fromUtf16(part)));
        portsEntry.close();
        QFile notices(target + "/THIRD-PARTY-NOTICES.txt");
        QVERIFY(notices.open(QIODevice::ReadOnly));
        const QByteArray text = notices.readAll();
        for (const char *part : {"winpthreads", "GCC RUNTIME LIBRARY EXCEPTION", "mingw-w64-crt", "\r\n"})
            QVERIFY2(text.contains(part), part);
        for (const char *part : {"\n .\r", "\nFiles:", "\nLicense:", "common-licenses", "\n "})
            QVERIFY2(!text.contains(part), part);

        // The Start menu and the entry of Settings › Apps in the installer's language, the entry
        // in the registry view of the program's bitness only.
        QStringList links{"Frequenz.lnk", uninstallLink, portsLink};
        links.sort();
        QCOMPARE(QDir(menuFolder(m_prefixDir)).entryList(QDir::Files, QDir::Name), links);
        const QMap<QString, QString> entry = entryIn(viewOf(arch));
        QCOMPARE(entry.value("DisplayName"), QString("REG_SZ Frequenz"));
        QCOMPARE(entry.value("DisplayVersion"), QString("REG_SZ 1.0.0"));
        QCOMPARE(entry.value("Publisher"), "REG_SZ " + publisher);
        QVERIFY2(entry.value("URLInfoAbout").startsWith("REG_SZ https://"), qPrintable(entry.value("URLInfoAbout")));
        QCOMPARE(entry.value("InstallLocation").compare("REG_SZ " + windowsPath(target), Qt::CaseInsensitive), 0);
        QCOMPARE(entry.value("NoModify"), QString("REG_DWORD 0x1"));
        QCOMPARE(entry.value("NoRepair"), QString("REG_DWORD 0x1"));
        // In KiB: the files' size, give or take the rounding of each file.
        const QString size = entry.value("EstimatedSize");
        QVERIFY2(size.startsWith("REG_DWORD 0x"), qPrintable(size));
        qint64 bytes = 0;
        const QFileInfoList files = QDir(target).entryInfoList(QDir::Files);
        for (const QFileInfo &file : files)
            bytes += file.size();
        QVERIFY2(qAbs(size.mid(12).toLongLong(nullptr, 16) - bytes / 1024) <= files.size(), qPrintable(size));
        QVERIFY2(entryIn(arch == "i686" ? "/reg:64" : "/reg:32").isEmpty(), "an entry in the other view");

        // The installed program, with its own TORMA.dll and no port to open.
        QProcess program;
        program.setProcessEnvironment(environment());
        program.start(wineFor(arch), {target + "/frequenz.exe"});
        QVERIFY(program.waitForStarted(30000));
        m_run = std::make_unique<Run>();
        m_run->observer = std::make_unique<LineProcess>(wineFor(arch), environment(), build(arch) + "/tests/observer.exe");
        for (int i = 0; i < 2; ++i) {
            const MessageBoxSeen box = parseMessage(ask("message 30000"));
            QVERIFY2(box.text.endsWith("nicht verfügbar"), qPrintable(box.text));
            QCOMPARE(ask("answer"), QString("answered"));
        }
        QVERIFY(!shownWindow().isEmpty());
        ask("close");
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        m_run.reset();

        QCOMPARE(runIn(m_prefixDir, m_wine32, {target + "/Uninstall.exe", "/S"}), 0);
        // The uninstaller runs on from a copy of itself and removes the folder last.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target), 30000);
        QVERIFY2(!QFileInfo::exists(menuFolder(m_prefixDir)), "the Start-menu folder is left");
        verifyNoEntry(m_prefixDir);
    }

    // A copy installed before, of either bitness, in another folder or the same: replaced (/S
    // answers "Ja"), or kept with nothing installed (/NOREPLACE answers "Nein", exit code 5).
    // Never two copies, never a copy without its entry.
    void installsOverAnotherCopy_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("sameFolder");
        QTest::addColumn<bool>("replace");
        for (const QString &first : m_arches)
            for (const QString &second : m_arches) {
                const QByteArray f = first.toUtf8();
                const QByteArray s = second.toUtf8();
                QTest::addRow("%s over %s in another folder, replaced", s.constData(), f.constData())
                    << first << second << false << true;
                QTest::addRow("%s over %s in another folder, kept", s.constData(), f.constData())
                    << first << second << false << false;
                if (first == second)
                    QTest::addRow("%s over %s in the same folder, replaced", s.constData(), f.constData())
                        << first << second << true << true;
            }
    }
    void installsOverAnotherCopy()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, sameFolder);
        QFETCH(bool, replace);
        if (installerOf(first).isEmpty() || installerOf(second).isEmpty())
            QSKIP("No installer built: cmake --build --preset windows-<arch> --target package (makensis: Debian's nsis)");
        if (m_wine32.isEmpty())
            QSKIP("The installer is a 32-bit program: no wine32 (Debian: wine32 of the i386 architecture)");
        QVERIFY(useWindowsVersion(m_prefixDir, "win7"));
        const QString before = m_work.filePath(QString("before-%1").arg(++m_runs));
        const QString after = sameFolder ? before : m_work.filePath(QString("after-%1").arg(m_runs));
        QCOMPARE(runIn(m_prefixDir, m_wine32, {installerOf(first), "/S", "/D=" + windowsPath(before)}), 0);
        QVERIFY(QFileInfo::exists(before + "/frequenz.exe"));
        QStringList arguments{installerOf(second), "/S"};
        if (!replace)
            arguments << "/NOREPLACE";
        QCOMPARE(runIn(m_prefixDir, m_wine32, arguments << "/D=" + windowsPath(after)), replace ? 0 : 5);

        // One copy and its one entry: the new one, or the one before untouched.
        const QString kept = replace ? after : before;
        const QString keptArch = replace ? second : first;
        if (!sameFolder)
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(replace ? before : after), 30000);
        for (const char *file : {"frequenz.exe", "TORMA.dll", "torma-ports.exe", "Uninstall.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"})
            QVERIFY2(QFileInfo::exists(kept + "/" + file), file);
        QVERIFY2(entryIn(viewOf(keptArch)).value("UninstallString").contains(windowsPath(kept) + "\\Uninstall.exe", Qt::CaseInsensitive),
                 qPrintable(entryIn(viewOf(keptArch)).value("UninstallString")));
        QVERIFY2(entryIn(keptArch == "i686" ? "/reg:64" : "/reg:32").isEmpty(), "a second entry");

        QCOMPARE(runIn(m_prefixDir, m_wine32, {kept + "/Uninstall.exe", "/S"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(kept), 30000); // the folder goes last
        QVERIFY2(!QFileInfo::exists(menuFolder(m_prefixDir)), "the Start-menu folder is left");
        verifyNoEntry(m_prefixDir);
    }

    void refusesWhereTheProgramCannotRun_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<bool>("windows32");
        QTest::addColumn<QString>("version"); // as winecfg /v names it
        for (const QString &arch : m_arches) {
            if (arch == "x86_64")
                QTest::newRow("x86_64 on 32-bit Windows 7") << arch << true << "win7";
            QTest::addRow("%s on Windows Vista", qPrintable(arch)) << arch << false << "vista";
            if (arch == "x86_64")
                QTest::newRow("x86_64 on Windows XP x64") << arch << false << "winxp64";
            else {
                QTest::newRow("i686 on Windows XP") << arch << true << "winxp";
                QTest::newRow("i686 on Windows 2000") << arch << true << "win2k";
            }
        }
    }
    void refusesWhereTheProgramCannotRun()
    {
        QFETCH(QString, arch);
        QFETCH(bool, windows32);
        QFETCH(QString, version);
        if (installerOf(arch).isEmpty())
            QSKIP("No installer built: cmake --build --preset windows-<arch> --target package (makensis: Debian's nsis)");
        if (m_wine32.isEmpty())
            QSKIP("The installer is a 32-bit program: no wine32 (Debian: wine32 of the i386 architecture)");
        const QString prefixDir = windows32 ? m_prefix32Dir : m_prefixDir;
        if (!QFileInfo::exists(prefixDir + "/prefix/system.reg"))
            QSKIP("No 32-bit prefix: scripts/wine-prefix.sh DIR win32 makes it");
        QVERIFY(useWindowsVersion(prefixDir, version));
        auto back = qScopeGuard([&] { useWindowsVersion(prefixDir, "win7"); });
        const QString target = m_work.filePath(QString("refused-%1").arg(++m_runs));
        const QString menu = menuFolder(prefixDir);
        // Silently too: nothing done, and an exit code that says so.
        QCOMPARE(runIn(prefixDir, m_wine32, {installerOf(arch), "/S", "/D=" + windowsPath(target)}), 3);
        QVERIFY2(!QFileInfo::exists(target), "files were installed");
        QVERIFY2(!QFileInfo::exists(menu), "a Start-menu entry was made");
        verifyNoEntry(prefixDir);
    }

    // What Explorer shows of the files: the version resources of ours, in German and in English.
    void carriesItsVersionInBothLanguages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("expected"); // "PRODUCT|DESCRIPTION|COMPANY|VERSION"
        const QString de = QString::fromUtf8("Die Frequenz-Entwickler");
        const QString en = "The Frequenz developers";
        for (const QString &arch : m_arches) {
            const QString bin = build(arch) + "/bin/";
            const QByteArray a = arch.toUtf8();
            QTest::addRow("%s frequenz.exe, German", a.constData()) << bin + "frequenz.exe" << "040704B0"
                << QString::fromUtf8("Frequenz|Frequenz und Drehzahl eines Zählers an der seriellen Schnittstelle|") + de + "|1.0.0";
            QTest::addRow("%s frequenz.exe, English", a.constData()) << bin + "frequenz.exe" << "040904B0"
                << "Frequenz|Frequency and speed display for a counter circuit on a serial port|" + en + "|1.0.0";
            QTest::addRow("%s TORMA.dll, German", a.constData()) << bin + "TORMA.dll" << "040704B0"
                << QString::fromUtf8("TORMA|TORMA, Bibliothek für die serielle Schnittstelle|") + de + "|1.0.0";
            QTest::addRow("%s TORMA.dll, English", a.constData()) << bin + "TORMA.dll" << "040904B0"
                << "TORMA|TORMA serial-line library|" + en + "|1.0.0";
            // NSIS writes one resource a language, its texts in the language's ANSI code page.
            QTest::addRow("%s installer, German", a.constData()) << installerOf(arch) << "040704E4"
                << "Frequenz|Installationsprogramm von Frequenz|" + de + "|1.0.0";
            QTest::addRow("%s installer, English", a.constData()) << installerOf(arch) << "040904E4"
                << "Frequenz|Frequenz installer|" + en + "|1.0.0";
        }
    }
    void carriesItsVersionInBothLanguages()
    {
        QFETCH(QString, file);
        QFETCH(QString, block);
        QFETCH(QString, expected);
        if (file.isEmpty())
            QSKIP("No installer built: cmake --build --preset windows-<arch> --target package (makensis: Debian's nsis)");
        m_run = std::make_unique<Run>();
        m_run->observer = std::make_unique<LineProcess>(m_wine64, environment(), build("x86_64") + "/tests/observer.exe");
        QCOMPARE(ask("version " + block + " " + windowsPath(file)), "version " + expected);
    }

    // The refusal as a user sees it, in the system's language, for the first reason that holds:
    // an old Windows before a 32-bit one.
    void saysWhyItRefuses_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        const QString tooOldDe = QString::fromUtf8("Frequenz läuft unter Windows\u00a07\nmit Service\u00a0Pack\u00a01 und neueren\n"
                                                   "Windows-Versionen, nicht unter diesem.\n\nEs wurde nichts installiert.");
        const QString tooOldEn = QString::fromUtf8("Frequenz runs on Windows\u00a07 with\nService\u00a0Pack\u00a01 and later versions\n"
                                                   "of Windows, not on this one.\n\nNothing was installed.");
        const QString not64De = QString::fromUtf8("Dieses Windows hat 32\u00a0Bit, dieses\nInstallationsprogramm ist für 64\u00a0Bit.\n\n"
                                                  "Bitte nehmen Sie das für 32\u00a0Bit:\nFrequenz-1.0.0-windows-i686.exe\n\n"
                                                  "Es wurde nichts installiert.");
        const QString not64En = QString::fromUtf8("This Windows is 32-bit, and this\ninstaller is for 64-bit\u00a0Windows.\n\n"
                                                  "Please use the one for 32-bit:\nFrequenz-1.0.0-windows-i686.exe\n\n"
                                                  "Nothing was installed.");
        if (!m_arches.contains("i686"))
            return;
        for (const QString &locale : m_locales) {
            const bool de = locale.startsWith("de");
            const char *language = de ? "German" : "English";
            QTest::addRow("x86_64 on 32-bit Windows XP, %s", language) << "x86_64" << "winxp" << locale << (de ? tooOldDe : tooOldEn);
            QTest::addRow("x86_64 on 32-bit Windows 7, %s", language) << "x86_64" << "win7" << locale << (de ? not64De : not64En);
            QTest::addRow("i686 on Windows Vista, %s", language) << "i686" << "vista" << locale << (de ? tooOldDe : tooOldEn);
        }
    }
    void saysWhyItRefuses()
    {
        QFETCH(QString, arch);
        QFETCH(QString, version);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        if (installerOf(arch).isEmpty())
            QSKIP("No installer built: cmake --build --preset windows-<arch> --target package (makensis: Debian's nsis)");
        if (!QFileInfo::exists(m_prefix32Dir + "/prefix/system.reg"))
            QSKIP("No 32-bit prefix: scripts/wine-prefix.sh DIR win32 makes it");
        m_locale = locale;
        QVERIFY(useWindowsVersion(m_prefix32Dir, version));
        auto back = qScopeGuard([&] { useWindowsVersion(m_prefix32Dir, "win7"); });
        auto e = environment();
        e.insert("WINEPREFIX", m_prefix32Dir + "/prefix");
        e.insert("TMPDIR", m_prefix32Dir + "/tmp");
        QProcess installer;
        installer.setProcessEnvironment(e);
        installer.setStandardOutputFile(m_prefix32Dir + "/test-wine.log", QIODevice::Append);
        installer.setStandardErrorFile(m_prefix32Dir + "/test-wine.log", QIODevice::Append);
        installer.start(m_wine32, {installerOf(arch)});
        QVERIFY(installer.waitForStarted(30000));
        auto stop = qScopeGuard([&] { if (installer.state() != QProcess::NotRunning) { installer.kill(); installer.waitForFinished(5000); } });
        m_run = std::make_unique<Run>();
        m_run->observer = std::make_unique<LineProcess>(m_wine32, e, build("i686") + "/tests/observer.exe");
        const MessageBoxSeen box = parseMessage(ask("anybox 60000"));
        QVERIFY2(box.valid, "no message box came");
        QCOMPARE(box.text, text);
        // In front and active, though nothing of the installer has shown before it.
        QTRY_COMPARE_WITH_TIMEOUT(ask("boxstate"), QString("boxstate 0 1 1 1"), 5000);
        QCOMPARE(ask("answer"), QString("answered"));
        QVERIFY(installer.waitForFinished(30000));
        QCOMPARE(installer.exitCode(), 3);
    }

private:
    static int MulDivRound(int a, int b, int c) { return (a * b + c / 2) / c; }
};

QTEST_GUILESS_MAIN(TestWinWindow)
#include "tst_winwindow.moc"
