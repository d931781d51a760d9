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
// Tests name a control by this key and send its number to the observer, as in "click" or
// "control". A lookup of an unknown name in this const map gives 0 and no error, so a new control
// has to be entered here before a test uses it.
const QMap<QString, int> kIds{
    {"Label1", int(ControlId::Label1)},   {"Text1", int(ControlId::Text1)},     {"Check1", int(ControlId::Check1)},
    {"Text2", int(ControlId::Text2)},     {"Command1", int(ControlId::Command1)}, {"Option1", int(ControlId::Option1)},
    {"Option2", int(ControlId::Option2)}, {"Option3", int(ControlId::Option3)}, {"Option4", int(ControlId::Option4)},
    {"Option5", int(ControlId::Option5)}, {"Option6", int(ControlId::Option6)}, {"Option7", int(ControlId::Option7)},
    {"Option8", int(ControlId::Option8)}, {"Option9", int(ControlId::Option9)}};

// Windows' virtual-key codes, written out because this test runs on the host and is not itself a
// Windows program with winuser.h.
constexpr int kVkTab = 0x09;
constexpr int kVkRight = 0x27;
constexpr int kVkLeft = 0x25;

// With the variable unset this is "/windows-x86_64", where initTestCase() then looks for
// frequenz.exe before any test starts.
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
    // A start that fails is not reported here. command() finds the process not running and returns
    // an empty string at once, which the parsers turn into "nothing seen".
    LineProcess(const QString &wine, const QProcessEnvironment &environment, const QString &exe)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(QFileInfo(exe).path());
        m_process.start(wine, {exe});
        m_process.waitForStarted(30000);
    }
    // End of input comes first, with 10 seconds for the process to leave by itself; the kill is
    // for one that hangs. Either way the process is waited for before QProcess is destroyed.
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

    // Request and answer are matched by order alone, with no number to tell them apart. So `ms`
    // has to be longer than the time a command lets the observer wait: "find 30000" fits well
    // within the default of 60000.
    QString command(const QString &line, int ms = 60000)
    {
        m_process.write(line.toUtf8() + '\n');
        QDeadlineTimer deadline(ms);
        // A wake-up may bring just part of a line, hence the loop. It also ends when the process
        // dies, so that a crash does not cost the whole timeout. The wait is at least 1 ms, as the
        // remaining time can reach 0 after the check.
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        // Empty after a timeout or a crash. Trimming takes off the line end; the leading space in
        // a text such as " 10 Hz" survives because it stands behind the bar and not at the start
        // of the line.
        return m_process.canReadLine() ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
    }

private:
    QProcess m_process;
};

// What the observer says of a message box.
struct MessageBoxSeen
{
    // False when no box came or the answer lacked parts; the other fields mean something just when
    // this is true.
    bool valid = false;
    bool icon = false;
    bool modal = false;
    // Whether the program's main window was visible while the box was up. The start-up tests want
    // it hidden, the test of a failed pick wants it shown.
    bool windowVisible = false;
    QString buttons;
    QString caption;
    QString text;
};

// Example: "message 0 1 0 OK|Frequenz|COM2 nicht verfügbar" gives no icon, modal, window hidden,
// button "OK", caption "Frequenz" and the rest as text. "none", the answer when no box is there,
// fails the first check and comes back not valid.
MessageBoxSeen parseMessage(const QString &answer)
{
    // "message ICON MODAL VISIBLE BUTTONS|CAPTION|TEXT"
    MessageBoxSeen seen;
    if (!answer.startsWith("message "))
        return seen;
    const QStringList parts = answer.mid(8).split('|');
    const QStringList flags = parts.value(0).split(' ');
    // value() gives an empty string for a part that is not there, so a short answer can be taken
    // apart without an index out of range, and this line alone decides whether it counts.
    seen.valid = parts.size() >= 3 && flags.size() >= 4;
    seen.icon = flags.value(0) == "1";
    seen.modal = flags.value(1) == "1";
    seen.windowVisible = flags.value(2) == "1";
    seen.buttons = flags.mid(3).join(' ');
    seen.caption = parts.value(1);
    // The text is last because it may hold bars of its own, which are put back here. Its line
    // breaks arrive as a backslash and an n, as one answer has to fit on one line.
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

// Split at the first bar, so that further bars stay in the text. An answer without a bar or with
// fewer than seven words gives an empty ControlSeen, whose class name then matches no expected
// one.
ControlSeen parseControl(const QString &answer)
{
    // "control CLASS STYLE X Y W H|TEXT"
    ControlSeen seen;
    const qsizetype bar = answer.indexOf('|');
    const QStringList words = answer.left(bar).split(' ');
    if (words.size() < 7 || bar < 0)
        return seen;
    seen.windowClass = words[1];
    // The style is sent in hexadecimal; the four numbers after it are decimal.
    seen.style = words[2].toUInt(nullptr, 16);
    seen.rect = QRect(words[3].toInt(), words[4].toInt(), words[5].toInt(), words[6].toInt());
    seen.text = answer.mid(bar + 1);
    return seen;
}

} // namespace

// One program runs at a time, held in `m_run`: start() makes it, the helpers talk to it and
// cleanup() ends it after each row. The Wine session, the X server and the DPI setting live longer
// and are shared by the tests, so a test that changes them must leave them as the next one
// expects.
class TestWinWindow : public QObject
{
    Q_OBJECT

private:
    QString m_prefixDir; // made by scripts/wine-prefix.sh
    QString m_prefix32Dir; // a 32-bit Windows, made by scripts/wine-prefix.sh DIR win32
    // Set once Xvfb has named its display. environment() passes it on, so Xvfb has to be up before
    // the first program is run under Wine.
    QString m_display;
    QProcess m_xvfb;
    QTemporaryDir m_work;
    QString m_wine64;
    // Empty when Wine's 32-bit half was not found or the i686 build does not exist. The installer
    // tests skip then, as the installer is a 32-bit program.
    QString m_wine32;
    QString m_wineserver;
    // Gives the data functions their rows; an architecture that is not listed here is not tested.
    QStringList m_arches;

    // The program of one test: a folder with frequenz.exe and the TORMA.dll it needs, the
    // program started under Wine, and the observer.
    struct Run
    {
        QString arch;
        QString folder;
        QProcess program;
        // Made after the program has been started, hence a pointer. It is declared after `program`
        // and so is destroyed before it.
        std::unique_ptr<LineProcess> observer;
        QElapsedTimer started;
    };
    // Null between tests. ask(), calls() and the helpers built on them use it unchecked, so a test
    // must have called start() or made a Run of its own first.
    std::unique_ptr<Run> m_run;

    QString wineFor(const QString &arch) const { return arch == "i686" ? m_wine32 : m_wine64; }

    // The host's environment with Wine's settings on top. `folder` is where the scripted TORMA.dll
    // meets the test: start() puts opens.txt and bytes.txt there, and calls() reads calls.txt from
    // it. Commands that do not need that library leave it empty.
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
        // A Wayland session of the host must not draw the programs in: they belong on the display
        // of Xvfb, where the observer looks for them.
        e.remove("WAYLAND_DISPLAY");
        if (!folder.isEmpty())
            e.insert("FAKE_TORMA_DIR", windowsPath(folder));
        return e;
    }

    // True just for a normal end with exit code 0. On a timeout the local QProcess is destroyed
    // while it still runs, which kills the program. Output is appended to one log in the prefix
    // folder, so that one command does not wipe out another's.
    bool runWine(const QString &program, const QStringList &arguments, int ms = 120000)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setStandardOutputFile(m_prefixDir + "/test-wine.log", QIODevice::Append);
        p.setStandardErrorFile(m_prefixDir + "/test-wine.log", QIODevice::Append);
        p.start(program, arguments);
        return p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // The installer's traces in the registry, as its 32-bit view names them.
    static constexpr const char *kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Frequenz";
    static constexpr const char *kVendorKey = "HKLM\\Software\\The Frequenz developers";

    // The first by name if there are several. An empty string tells the caller to skip its test.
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
        // Starts from the common environment and then points prefix and temporary folder
        // elsewhere, so that the same helper serves the 64-bit and the 32-bit prefix.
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
        // A crash gives -1 as well, and so does a program that could not be started. No such case
        // can be taken for an exit code that a test expects, such as the installer's 3.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Asks through the 32-bit Wine, whose view of the registry is the one the installer writes to.
    // It needs `m_wine32`, which the installer tests check before they get here.
    bool keyExists(const QString &prefixDir, const QString &key) { return runIn(prefixDir, m_wine32, {"reg", "query", key}) == 0; }
    // The Windows that Wine says it is, by winecfg's names: win2k, winxp, winxp64, vista, win7...
    bool useWindowsVersion(const QString &prefixDir, const QString &version)
    {
        // A 32-bit prefix cannot be used by the 64-bit Wine, so it gets the 32-bit one. The other
        // prefix takes either.
        const QString wine = prefixDir == m_prefix32Dir ? m_wine32 : m_wine64;
        return runIn(prefixDir, wine, {"winecfg", "/v", version}) == 0;
    }

    // The system's DPI: HKCU's setting, which Windows has too, and HKCC's, which Wine prefers.
    // A program started while the session's desktop still runs may get the DPI that the desktop
    // started with, so the session is ended and begun again after a change.
    bool useDpi(int dpi)
    {
        // init() comes here before every test, so the usual case has to cost nothing: the session
        // is restarted just when the value changes.
        if (dpi == m_dpi)
            return true;
        m_dpi = 0; // unknown until every step has worked
        for (const char *key : {"HKCU\\Control Panel\\Desktop", "HKCC\\Software\\Fonts"})
            if (!runWine(m_wine64, {"reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", QString::number(dpi), "/f"}))
                return false;
        // -k ends the session and every program in it, -w waits until the server is gone, -p
        // starts one that stays. The result of -k is ignored, since it fails when no server runs.
        // Because of this a DPI change has to come before start(), or the program would be killed.
        runWine(m_wineserver, {"-k"});
        if (!runWine(m_wineserver, {"-w"}) || !runWine(m_wineserver, {"-p"}))
            return false;
        // Set last: after a step that failed the value stays 0, and the next call tries again
        // instead of trusting a half-made change.
        m_dpi = dpi;
        return true;
    }

    // Starts frequenz.exe of `arch` in a folder of its own, beside the TORMA.dll named by
    // `library`: "fake" (scripted by `opens`), "real", "none", "text" (no DLL at all) or a path.
    // `dpiSource` "monitor" or "system" starts the program's test build with the newer DPI
    // functions hidden from it, as on Windows 8.1 or 7.
    Run &start(const QString &arch, const QString &library = "fake", const QStringList &opens = {"1"},
               const QString &current = {}, const QString &dpiSource = {})
    {
        m_run = std::make_unique<Run>();
        Run &run = *m_run;
        run.arch = arch;
        // Every run gets a new number and so an empty folder; calls.txt of an earlier run cannot
        // mix with this one's.
        run.folder = m_work.filePath(QString("run-%1").arg(++m_runs));
        QDir().mkpath(run.folder);
        // The test build is copied under the name frequenz.exe too, so that the rest of the run
        // does not differ between the two.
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
        // One result per line, used up in the order of the openings: 1 opens, 0 fails. {"0", "1",
        // "1"} lets COM1 fail and both openings of COM2 succeed.
        QFile script(run.folder + "/opens.txt");
        if (script.open(QIODevice::WriteOnly))
            script.write((opens.join('\n') + '\n').toUtf8());
        script.close();
        // Created empty before the program starts; sendBytes() appends to it later, while the
        // program runs.
        QFile(run.folder + "/bytes.txt").open(QIODevice::WriteOnly);
        QProcessEnvironment e = environment(run.folder);
        if (!dpiSource.isEmpty())
            e.insert("FREQUENZ_DPI_SOURCE", dpiSource);
        run.program.setProcessEnvironment(e);
        // The working folder can differ from the program's own, which the test with TORMA.dll in
        // the current folder needs.
        run.program.setWorkingDirectory(current.isEmpty() ? run.folder : current);
        run.program.setStandardOutputFile(QProcess::nullDevice());
        // Kept in a file because the test build names the DPI source it uses there;
        // placesEveryControl() reads it.
        run.program.setStandardErrorFile(run.folder + "/stderr.txt");
        // Started before the process, so that the time measured up to the window includes the
        // start of Wine.
        run.started.start();
        run.program.start(wineFor(arch), {run.folder + "/frequenz.exe"});
        run.program.waitForStarted(30000);
        // The observer runs beside the program in the same session and on the same display. It may
        // be ready before the window is: "find" and "message" take a waiting time for that reason.
        run.observer = std::make_unique<LineProcess>(wineFor(arch), environment(), build(arch) + "/tests/observer.exe");
        return run;
    }

    QString ask(const QString &line, int ms = 60000) { return m_run->observer->command(line, ms); }

    // The window once shown: "window PID DPI WIDTH HEIGHT 1".
    QStringList shownWindow()
    {
        // The observer gets up to 30 seconds to find the window. An answer whose last word is not
        // 1, or none at all, gives an empty list, so callers test isEmpty() before they read DPI
        // and size from it.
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
        // A line such as "DTR 1 at 812.5" becomes "DTR 1". The last " at " is the one that counts,
        // as the time stands at the end.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                out << QString::fromUtf8(line.left(line.lastIndexOf(" at ")));
        return out;
    }

    // The times of the calls named `name`, in milliseconds.
    QList<double> callTimes(const QString &name) const
    {
        // Matches by the beginning of the line, so "READBYTE" finds each read whatever its
        // arguments. Of the rest of the line, just the number behind the last " at " is kept.
        QFile file(m_run->folder + "/calls.txt");
        QList<double> out;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (line.startsWith(name.toUtf8()))
                    out << line.mid(line.lastIndexOf(" at ") + 4).toDouble();
        return out;
    }

    // Ticks add READBYTE calls at moments that no test controls. Without them the remaining list
    // can be compared exactly.
    QStringList startupCalls(const QStringList &all) const
    {
        QStringList out;
        for (const QString &c : all)
            if (!c.startsWith("READBYTE"))
                out << c;
        return out;
    }

    // Decimal numbers, one a line: {0, 10} is written as "0\n10\n". The program takes two bytes as
    // one count, the high one first, so this is 0 * 256 + 10 = 10 Hz and {1, 0} is 256 Hz.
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
    // The answer is "bar N"; mid(4) skips the word and the space.
    int barPixels() { return ask("bar").mid(4).toInt(); }

    // Closes the window and returns the program's exit code, -1 when it did not end.
    int closeAndWait()
    {
        // The answer to "close" is not looked at, as the exit of the program is what counts.
        // `m_run` stays, so that calls.txt can still be read after the end.
        ask("close");
        if (!m_run->program.waitForFinished(30000))
            return -1;
        return m_run->program.exitStatus() == QProcess::NormalExit ? m_run->program.exitCode() : -1;
    }

    void stopRun()
    {
        if (!m_run)
            return;
        // After closeAndWait() the program is gone already and just the observer is left to end.
        // The kill is for a test that failed halfway with its program still open.
        if (m_run->program.state() != QProcess::NotRunning) {
            m_run->program.kill();
            m_run->program.waitForFinished(10000);
        }
        m_run.reset();
    }

    // For tests that vary by architecture alone. It adds columns and rows to the current test, so
    // it must be called from a _data function.
    void addArchRows()
    {
        QTest::addColumn<QString>("arch");
        for (const QString &arch : m_arches)
            QTest::newRow(qPrintable(arch)) << arch;
    }

    // Also numbers the target folders of the installer tests, so that no two of them share one.
    int m_runs = 0;
    int m_dpi = 0; // the system's DPI in the prefix now; 0 when not known

private slots:
    // The order matters: tools and builds first, then Xvfb, then the Wine server, which needs the
    // display. A missing tool skips the whole test program, while a missing prefix or x86_64 build
    // fails it.
    void initTestCase()
    {
        m_prefixDir = qEnvironmentVariable("FREQUENZ_WINE_PREFIX");
        m_prefix32Dir = qEnvironmentVariable("FREQUENZ_WINE_PREFIX32");
        // Debian keeps the programs in /usr/lib/wine, outside PATH, hence the second place to
        // look.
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
        // Xvfb writes the number of its display and a line end to descriptor 1. The loop waits for
        // the whole line, so that "99" is not read as "9".
        while (!m_xvfb.canReadLine() && !deadline.hasExpired())
            m_xvfb.waitForReadyRead(500);
        m_display = ":" + QString::fromLatin1(m_xvfb.readLine()).trimmed();
        // A ":" alone means that nothing was read before the deadline.
        QVERIFY2(m_display.size() > 1, "Xvfb gave no display");
        // The server stays up for the whole run, so that each program starts in a warm prefix.
        runWine(m_wineserver, {"-p"}); // fails when one runs already, which is as good
        QVERIFY(useDpi(96));
    }

    // Runs after a skip in initTestCase() too, when paths may be empty, hence the checks. The Wine
    // sessions go first and Xvfb last, since their programs still use its display.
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

    // Runs after every row, also after one that failed at a QVERIFY halfway, so no program is left
    // to be found by the next test's observer.
    void cleanup() { stopRun(); }

    void startsOnTheFirstPortThatOpens_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QStringList>("opens");
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<QStringList>("expectedMessages");
        QTest::addColumn<QString>("selected");
        const QStringList com1{"OPENCOM COM1:9600,N,8,1 1", "RTS 1", "DTR 1"};
        // The number at the end of an OPENCOM entry is the result that the script gave. COM2 is
        // opened twice, first with a colon at the end of its settings and then without, so the
        // script needs three lines. RTS and DTR are set twice on this path.
        const QStringList com2{"OPENCOM COM1:9600,N,8,1 0", "OPENCOM COM2:9600,N,8,1: 1", "OPENCOM COM2:9600,N,8,1 1",
                               "RTS 1", "DTR 1", "RTS 1", "DTR 1"};
        // The same calls as when COM2 opens: a failure changes the results and brings the two
        // messages, but not the sequence. Option2 stays selected although nothing opened.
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
        // The boxes come one after another, each waiting for its answer. The loop therefore also
        // proves their order, and the window can appear just after the last has been answered.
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
        // A short look for a box that should not be there; after this the start-up has said all it
        // has to say.
        QCOMPARE(ask("message 300"), QString("none"));
        QCOMPARE(startupCalls(calls()), expectedCalls);
        // All nine buttons are asked, so that a second one selected by mistake is found too.
        for (int port = 1; port <= 9; ++port) {
            const QString name = "Option" + QString::number(port);
            QCOMPARE(checked(name), name == selected);
        }
        QCOMPARE(closeAndWait(), 0);
        // The port is closed exactly once, even on the path where every opening failed.
        QCOMPARE(calls().filter("CLOSECOM").size(), 1);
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
    // Builds the expected window from sizes in twips and compares it with what the observer
    // measures, so that layout, DPI source and font are checked together at both resolutions.
    void placesEveryControl()
    {
        QFETCH(QString, arch);
        QFETCH(int, dpi);
        QFETCH(QString, dpiSource);
        // Before start(), because a change ends the Wine session and because a running program
        // would keep the DPI it started with.
        QVERIFY(useDpi(dpi));
        start(arch, "fake", {"1"}, {}, dpiSource);
        const QStringList window = shownWindow();
        QVERIFY(!window.isEmpty());
        // Without this check a test build that ignored the request would pass with the usual DPI
        // functions.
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

        // Left, top, width and height in twips, 1440 to the inch and so 15 to a pixel at 96 dpi.
        // Label1 with 360, 240, 1815, 495 has to be at 24, 16 and measure 121 x 33 there.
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
            // Window class names do not distinguish case in Windows, so "Static" and "STATIC" are
            // the same.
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
            // A negative height in Windows' font description means the height of the characters
            // without the leading. 18 pt gives -24 at 96 dpi and -36 at 144.
            QCOMPARE(f[1].toInt(), -MulDivRound(18, dpi, 72));
            QCOMPARE(f[2].toInt(), 400);
            QCOMPARE(f[3].toInt(), 0);
            QVERIFY2(f[0].compare(f[4], Qt::CaseInsensitive) == 0, qPrintable("drawn in another face: " + answer));
            // The two last numbers are the width of the text and the room for it. Equal is still
            // good.
            QVERIFY2(f[5].toInt() <= f[6].toInt(), qPrintable("the text does not fit: " + answer));
        }

        // The bar painted at the window's DPI: 5000 twips from its left edge.
        QCOMPARE(barPixels(), 0);
        // The bar shows just while Check1 is checked, so the click has to come before the bytes.
        QCOMPARE(ask("click " + QString::number(kIds["Check1"])), QString("clicked"));
        // 256 Hz makes 15360 revolutions a minute, which the display caps at 5000. The bar has one
        // twip for each, so it reaches its full length here: 500 pixels at 144 dpi.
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
        // DTR is the last call of the start-up sequence, so its time is the point from which the
        // first tick is measured below.
        const QList<double> loaded = callTimes("DTR");
        QCOMPARE(ask("click " + QString::number(kIds["Check1"])), QString("clicked"));
        QTRY_VERIFY(checked("Check1"));
        // 10 Hz times 60 is 600 revolutions a minute. No tick can be ordered from here, so each
        // expected text is waited for, with room for several ticks.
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
        // A tick between the click and this point refills the fields, rightly. So the text is
        // looked at again just when the number of reads shows that none came.
        if (callTimes("READBYTE").size() == readsBefore) // no tick came between: all three still empty
            QCOMPARE(textOf("Text1"), QString());
        // No new bytes were sent since the clearing; the old values coming back show that they are
        // held and not lost with the display.
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text1"), QString(" 256 Hz"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text2"), QString(" 5000 U / min"), 3000);

        // Unchecked: the next tick empties the speed and drops the bar.
        QCOMPARE(ask("click " + QString::number(kIds["Check1"])), QString("clicked"));
        QTRY_VERIFY(!checked("Check1"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text2"), QString(), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(barPixels(), 0, 3000);
        // The checkbox governs speed and bar; the frequency goes on being shown.
        QCOMPARE(textOf("Text1"), QString(" 256 Hz"));
        QCOMPARE(closeAndWait(), 0);
        QCOMPARE(calls().filter("CLOSECOM").size(), 1);
    }

    void reportsAPortThatDoesNotOpen_data() { addArchRows(); }
    void reportsAPortThatDoesNotOpen()
    {
        QFETCH(QString, arch);
        // The first result goes to COM1 during the start-up, the second to the port that the test
        // picks.
        start(arch, "fake", {"1", "0"}); // COM1 at start-up, then the pick fails
        QVERIFY(!shownWindow().isEmpty());
        QCOMPARE(ask("click " + QString::number(kIds["Option5"])), QString("clicked"));
        const MessageBoxSeen box = parseMessage(ask("message 10000"));
        QCOMPARE(box.text, QString("COM5 nicht verfügbar"));
        QVERIFY(box.modal);
        // Unlike at the start-up, the window is already there when this box comes.
        QVERIFY(box.windowVisible);
        QCOMPARE(ask("answer"), QString("answered"));
        // mid(3) leaves out the three calls of the start-up: OPENCOM, RTS and DTR for COM1. RTS
        // and DTR are expected after the failed opening as well.
        QTRY_COMPARE(startupCalls(calls()).mid(3),
                     QStringList({"OPENCOM COM5:9600,N,8,1 0", "RTS 1", "DTR 1"}));
        // A failed opening does not put the selection back to the port before.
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
        // The answer is "focus ID"; mid(6) skips the word and the space.
        const auto focus = [this] { return ask("focus").mid(6).toInt(); };
        QTRY_COMPARE(focus(), kIds["Option1"]);
        // Tab: the radio group as one stop, then the table's order; the label never.
        for (const char *next : {"Text1", "Check1", "Text2", "Command1", "Option1"}) {
            // One key at a time, and the next one after the focus has arrived. Two sent together
            // could not show a wrong stop between them.
            ask("key " + QString::number(kVkTab));
            QTRY_COMPARE(focus(), kIds[next]);
        }
        // The arrows within the group, selecting as they go, which opens the port.
        ask("key " + QString::number(kVkRight));
        QTRY_COMPARE(focus(), kIds["Option2"]);
        QTRY_VERIFY(checked("Option2"));
        // The script's one line has gone to COM1 at the start-up, and this further opening is
        // still expected to succeed.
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
    // The port must be closed by the end of the session already, since a program may not get to
    // close its window at a log-off, and the closing that follows must not do it again.
    void closesThePortOnce()
    {
        QFETCH(QString, arch);
        QFETCH(bool, endSession);
        start(arch, "fake", {"0", "0", "0"}); // no port ever opened
        for (int i = 0; i < 2; ++i) {
            // Two boxes, as for every start where no port opens; the window is shown after both
            // are answered.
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
        // Nothing may call the library after the closing, so a tick that came too late would be
        // seen here as a READBYTE at the end.
        QVERIFY(calls().last().startsWith("CLOSECOM"));
    }

    void reportsALibraryThatDoesNotLoad_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("reason");
        // 126 is Windows' error for a module not found, 193 the one for a file that is not a valid
        // program for this architecture. A library of the other architecture therefore gives the
        // same number as a text file.
        for (const QString &arch : m_arches) {
            const QString other = arch == "i686" ? "x86_64" : "i686";
            QTest::addRow("%s: no TORMA.dll", qPrintable(arch)) << arch << "none" << "(error 126)";
            // "current" is a word of this test alone; start() is given "none" instead, and the
            // library is put into the working folder.
            QTest::addRow("%s: TORMA.dll in the current folder only", qPrintable(arch)) << arch << "current" << "(error 126)";
            QTest::addRow("%s: a TORMA.dll that is no DLL", qPrintable(arch)) << arch << "text" << "(error 193)";
            // The row needs the other architecture's library on disk, though not a Wine that could
            // run it.
            if (QFileInfo::exists(build(other) + "/bin/TORMA.dll"))
                QTest::addRow("%s: the TORMA.dll of %s", qPrintable(arch), qPrintable(other))
                    << arch << build(other) + "/bin/TORMA.dll" << "(error 193)";
        }
    }
    void reportsALibraryThatDoesNotLoad()
    {
        QFETCH(QString, arch);
        QFETCH(QString, library);
        QFETCH(QString, reason);
        QTemporaryDir current;
        QVERIFY(current.isValid());
        if (library == "current")
            QVERIFY(QFile::copy(build(arch) + "/bin/TORMA.dll", current.filePath("TORMA.dll")));
        // With the library in the working folder and none beside the program, error 126 proves
        // that the working folder is not searched.
        start(arch, library == "current" ? "none" : library, {"1"}, current.path());
        const MessageBoxSeen box = parseMessage(ask("message 30000"));
        QVERIFY2(box.valid, "no message box came");
        QVERIFY2(!box.windowVisible, "the window was shown");
        QCOMPARE(box.caption, QString("Frequenz"));
        QVERIFY2(box.text.startsWith(QString::fromUtf8("Die Bibliothek TORMA kann nicht geladen werden.\n")),
                 qPrintable(box.text));
        QVERIFY2(box.text.contains("TORMA.dll") && box.text.contains(reason), qPrintable(box.text));
        // Windows' own words before the number.
        QVERIFY2(QRegularExpression(R"(: .*\w{3,}.* \(error \d+\))").match(box.text).hasMatch(), qPrintable(box.text));
        QCOMPARE(ask("answer"), QString("answered"));
        // The program has to end by itself once the box is answered, with 1 as its exit code;
        // nobody closes it here.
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
        // A link left by a run that was broken off would make QFile::link() fail, as it does not
        // replace a file.
        QFile::remove(com1);
        QVERIFY(QFile::link(QString::fromStdString(counter.path()), com1));
        // Also runs when a check returns early. Other tests count on COM1 not being there, such as
        // the one that starts the installed program.
        auto unlink = qScopeGuard([&] { QFile::remove(com1); });
        start(arch, "real");
        // The counter: 50 Hz, two bytes each interval.
        QTimer sender;
        // The length is given because the first byte is 0, which would end a C string. 0x00 0x32
        // is 50.
        connect(&sender, &QTimer::timeout, this, [&] { counter.send(QByteArray("\x00\x32", 2)); });
        // The timer fires just while Qt's event loop runs, which here is the waiting inside
        // QTRY_COMPARE; ask() blocks without it. So the bytes flow during the check of the text.
        sender.start(500);
        QVERIFY(!shownWindow().isEmpty());
        QCOMPARE(ask("message 300"), QString("none")); // COM1 opened
        QTRY_COMPARE_WITH_TIMEOUT(textOf("Text1"), QString(" 50 Hz"), 15000);
        QCOMPARE(closeAndWait(), 0);
    }

    void installsRunsAndUninstalls_data() { addArchRows(); }
    void installsRunsAndUninstalls()
    {
        QFETCH(QString, arch);
        const QStringList installers = QDir(build(arch)).entryList({"Frequenz-*.exe"}, QDir::Files);
        if (installers.isEmpty())
            QSKIP("No installer built: cmake --build --preset windows-<arch> --target package (makensis: Debian's nsis)");
        if (m_wine32.isEmpty())
            QSKIP("The installer is a 32-bit program: no wine32 (Debian: wine32 of the i386 architecture)");
        const QString installer = build(arch) + "/" + installers.first();
        const QString target = m_work.filePath("installed-" + arch);
        // The oldest Windows the program runs on.
        QVERIFY(useWindowsVersion(m_prefixDir, "win7"));
        // /S silently; /D= the folder, last and unquoted, as NSIS wants it.
        QVERIFY(runWine(m_wine32, {installer, "/S", "/D=" + windowsPath(target)}));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target + "/frequenz.exe"), 30000);
        for (const char *file : {"TORMA.dll", "torma-ports.exe", "Uninstall.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"})
            QVERIFY2(QFileInfo::exists(target + "/" + file), file);
        // The port check in the Start menu, under the installation's language's name, opening
        // torma-ports.exe so that it waits for a key.
        const QString menu = m_prefixDir + "/prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Frequenz/";
        // The name depends on the language that the installation took, so either may be there.
        // Both are checked again after the uninstalling.
        const QStringList portsEntries{menu + "Schnittstellen prüfen.lnk", menu + "Check serial ports.lnk"};
        QFile entry(QFileInfo::exists(portsEntries[0]) ? portsEntries[0] : portsEntries[1]);
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(menu + " has no entry for torma-ports.exe"));
        const QByteArray link = entry.readAll();
        // A shortcut stores these strings as UTF-16, two bytes a character, so the file is
        // searched for the bytes of that form, without the terminating zero.
        for (const char16_t *part : {u"torma-ports.exe", u"--wait"})
            QVERIFY2(link.contains(QByteArray(reinterpret_cast<const char *>(part), qsizetype(std::char_traits<char16_t>::length(part) * 2))),
                     qPrintable(QString::fromUtf16(part)));
        entry.close();
        // The licence texts as text files, with Windows' line ends.
        QFile notices(target + "/THIRD-PARTY-NOTICES.txt");
        QVERIFY(notices.open(QIODevice::ReadOnly));
        const QByteArray text = notices.readAll();
        // The file was opened without the text flag, so the carriage returns are still in it and
        // "\r\n" can be looked for like any other part.
        for (const char *part : {"winpthreads", "GCC RUNTIME LIBRARY EXCEPTION", "mingw-w64-crt", "\r\n"})
            QVERIFY2(text.contains(part), part);

        // The installed program, with its own TORMA.dll and no port to open.
        QProcess program;
        program.setProcessEnvironment(environment());
        program.start(wineFor(arch), {target + "/frequenz.exe"});
        QVERIFY(program.waitForStarted(30000));
        // ask() needs a Run, but start() would copy the build instead of using the installed
        // files. So this Run holds just the observer, and the program is a local process.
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
        // Ends the observer before the uninstaller runs; the program itself has ended above.
        m_run.reset();

        QVERIFY(runWine(m_wine32, {target + "/Uninstall.exe", "/S"}));
        // The uninstaller runs on from a copy of itself and removes the folder last.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target + "/frequenz.exe"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target), 30000);
        QVERIFY2(!keyExists(m_prefixDir, kUninstallKey), "the uninstall entry is left");
        QVERIFY2(!keyExists(m_prefixDir, kVendorKey), "the vendor's key is left");
        // Neither name may be left, whichever of the two the installation used.
        for (const QString &gone : portsEntries)
            QVERIFY2(!QFileInfo::exists(gone), qPrintable(gone));
    }

    void installsOverAnotherCopy_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // Every pair, including an architecture over itself: with both built this makes four rows.
        for (const QString &first : m_arches)
            for (const QString &second : m_arches)
                QTest::addRow("%s over %s in another folder", qPrintable(second), qPrintable(first)) << first << second;
    }
    void installsOverAnotherCopy()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        if (installerOf(first).isEmpty() || installerOf(second).isEmpty())
            QSKIP("No installer built: cmake --build --preset windows-<arch> --target package (makensis: Debian's nsis)");
        if (m_wine32.isEmpty())
            QSKIP("The installer is a 32-bit program: no wine32 (Debian: wine32 of the i386 architecture)");
        QVERIFY(useWindowsVersion(m_prefixDir, "win7"));
        const QString before = m_work.filePath(QString("before-%1").arg(++m_runs));
        // Uses the number that the line before has just counted up, so that both folders of a row
        // carry the same one.
        const QString after = m_work.filePath(QString("after-%1").arg(m_runs));
        QCOMPARE(runIn(m_prefixDir, m_wine32, {installerOf(first), "/S", "/D=" + windowsPath(before)}), 0);
        QVERIFY(QFileInfo::exists(before + "/frequenz.exe"));
        QCOMPARE(runIn(m_prefixDir, m_wine32, {installerOf(second), "/S", "/D=" + windowsPath(after)}), 0);
        // The copy before is gone whole, its uninstaller and folder with it; one entry is left,
        // the new copy's.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(before), 30000);
        for (const char *file : {"frequenz.exe", "TORMA.dll", "Uninstall.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"})
            QVERIFY2(QFileInfo::exists(after + "/" + file), file);
        QString entry;
        QCOMPARE(runIn(m_prefixDir, m_wine32, {"reg", "query", kUninstallKey, "/v", "UninstallString"}, &entry), 0);
        // The uninstall entry must point to the new folder. Case is ignored, as it does not matter
        // in Windows paths.
        QVERIFY2(entry.contains(windowsPath(after) + "\\Uninstall.exe", Qt::CaseInsensitive), qPrintable(entry));

        QCOMPARE(runIn(m_prefixDir, m_wine32, {after + "/Uninstall.exe", "/S"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(after), 30000);
        QVERIFY2(!keyExists(m_prefixDir, kUninstallKey), "the uninstall entry is left");
        QVERIFY2(!keyExists(m_prefixDir, kVendorKey), "the vendor's key is left");
    }

    void refusesWhereTheProgramCannotRun_data()
    {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<bool>("windows32");
        QTest::addColumn<QString>("version"); // as winecfg /v names it
        for (const QString &arch : m_arches) {
            // `windows32` picks the prefix: the 64-bit one serves for Vista and XP x64, the 32-bit
            // one for this row and for the i686 rows with XP and 2000.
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
        // Just the installer's refusal on a 32-bit Windows needs the second prefix, so its absence
        // skips those rows and does not fail them.
        if (!QFileInfo::exists(prefixDir + "/prefix/system.reg"))
            QSKIP("No 32-bit prefix: scripts/wine-prefix.sh DIR win32 makes it");
        QVERIFY(useWindowsVersion(prefixDir, version));
        // The version is a setting of the prefix and outlives the test. It is put back even when a
        // check returns early, because later rows and tests use the same prefix.
        auto back = qScopeGuard([&] { useWindowsVersion(prefixDir, "win7"); });
        const QString target = m_work.filePath(QString("refused-%1").arg(++m_runs));
        const QString menu = prefixDir + "/prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Frequenz";
        // Silently too: nothing done, and an exit code that says so.
        QCOMPARE(runIn(prefixDir, m_wine32, {installerOf(arch), "/S", "/D=" + windowsPath(target)}), 3);
        // A refusal has to come before anything is written: neither files nor menu entry nor
        // registry keys may be there.
        QVERIFY2(!QFileInfo::exists(target), "files were installed");
        QVERIFY2(!QFileInfo::exists(menu), "a Start-menu entry was made");
        QVERIFY2(!keyExists(prefixDir, kUninstallKey), "an uninstall entry was made");
        QVERIFY2(!keyExists(prefixDir, kVendorKey), "the vendor's key was made");
    }

private:
    // Adds half of the divisor before dividing and so rounds to the nearest whole number: 18 * 96
    // + 36 = 1764, divided by 72 gives 24. This holds for values that are not negative; the caller
    // sets the minus sign itself.
    static int MulDivRound(int a, int b, int c) { return (a * b + c / 2) / c; }
};

// The test opens no window of its own and so needs no display for itself; just the programs it
// starts use the one of Xvfb.
QTEST_GUILESS_MAIN(TestWinWindow)
#include "tst_winwindow.moc"
