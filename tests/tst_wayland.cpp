// The program on Wayland: a headless Weston (pixman renderer, a runtime folder and socket of its
// own), the built program on it reading a simulated counter, the reading seen in the
// compositor's own screenshot, and SIGTERM ending it as a close.
#include "countersim.h"
#include "fakeline.h"
#include "frequenz.h"

#include <QtTest>
#include <QtWidgets>

#include <csignal>
#include <cstring>

using qtwindow::Frequenz;

namespace {

QString builtProgram() { return QCoreApplication::applicationDirPath() + "/../bin/frequenz"; }

// Text1 as the window draws it after a tick that read these two bytes: the same window offscreen
// on a fake line. Its pixels are what the compositor must show where the program's Text1 is.
QImage text1AfterReading(std::int16_t high, std::int16_t low, QString *text)
{
    FakeLine line;
    Frequenz window(line);
    window.setMessageHandler(line.messages());
    window.load();
    line.readResults = {high, low};
    window.onTimer();
    auto *text1 = window.findChild<QLineEdit *>("Text1");
    *text = text1->text();
    QImage image = text1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    window.close();
    return image;
}

// Whether `part` appears pixel for pixel somewhere in `whole` (both RGB32, alpha opaque).
bool contains(const QImage &whole, const QImage &part)
{
    const int w = part.width(), h = part.height();
    const auto rowBytes = size_t(w) * sizeof(QRgb);
    for (int y = 0; y + h <= whole.height(); ++y) {
        for (int x = 0; x + w <= whole.width(); ++x) {
            int row = 0;
            while (row < h
                   && std::memcmp(reinterpret_cast<const QRgb *>(whole.constScanLine(y + row)) + x,
                                  part.constScanLine(row), rowBytes) == 0)
                ++row;
            if (row == h)
                return true;
        }
    }
    return false;
}

// Weston on the headless back end, with the pixman renderer and its debug protocols, which
// let weston-screenshooter take the whole output.
class HeadlessWeston
{
public:
    HeadlessWeston()
    {
        m_socket = QStringLiteral("frequenz-%1").arg(QCoreApplication::applicationPid());
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("DISPLAY");
        m_weston.setProcessEnvironment(environment);
        m_weston.setProcessChannelMode(QProcess::MergedChannels);
        m_weston.start("weston", {"--backend=headless-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
                                  "--debug", "--socket=" + m_socket, "--log=" + logPath()});
        m_weston.waitForStarted(5000);
    }
    ~HeadlessWeston()
    {
        m_weston.terminate();
        if (!m_weston.waitForFinished(5000))
            m_weston.kill();
        m_weston.waitForFinished(5000);
    }

    bool ready() const { return QFileInfo::exists(m_runtime.filePath(m_socket)); }
    bool running() const { return m_weston.state() == QProcess::Running; }
    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // What a Wayland client of this compositor needs in its environment.
    void addClientEnvironment(QProcessEnvironment &environment) const
    {
        environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
        environment.insert("WAYLAND_DISPLAY", m_socket);
        environment.remove("DISPLAY");
    }

    // The whole output as the compositor has it now; a null image when none could be taken.
    QImage screenshot() const
    {
        QProcess shooter;
        auto environment = QProcessEnvironment::systemEnvironment();
        addClientEnvironment(environment);
        shooter.setProcessEnvironment(environment);
        shooter.setWorkingDirectory(m_shots.path());
        shooter.start("weston-screenshooter", QStringList{});
        if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0)
            return {};
        QImage image;
        const QDir shots(m_shots.path());
        for (const QString &name : shots.entryList({"*.png"}, QDir::Files)) {
            image.load(shots.filePath(name));
            QFile::remove(shots.filePath(name));
        }
        return image.convertToFormat(QImage::Format_RGB32);
    }

private:
    QString logPath() const { return m_runtime.filePath("weston.log"); }

    QTemporaryDir m_runtime; // 0700, as Wayland wants its runtime folder
    QTemporaryDir m_shots;
    QString m_socket;
    QProcess m_weston;
};

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT
private slots:
    void showsReadingOnWestonAndClosesOnSigterm()
    {
        for (const char *tool : {"weston", "weston-screenshooter"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh release installs weston)").arg(tool)));
        const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so";
        if (!QFileInfo::exists(plugin))
            QSKIP(qPrintable("Qt's Wayland plugin is not installed (qt6-wayland; scripts/setup.sh release): " + plugin));

        QString reading;
        const QImage expected = text1AfterReading(0x00, 0x0a, &reading);
        QCOMPARE(reading, QString(" 10 Hz"));
        QString other;
        QVERIFY(!contains(expected, text1AfterReading(0x00, 0x0b, &other))); // the pixels tell readings apart

        QFile::remove("tst_wayland-last-screenshot.png");
        HeadlessWeston weston;
        QTRY_VERIFY_WITH_TIMEOUT(weston.ready() || !weston.running(), 10000);
        QVERIFY2(weston.ready(), qPrintable(weston.log()));

        CounterSim sim;
        QVERIFY(sim.start({"--hex", "00 0a", "--period-ms", "200"}));

        QProcess program;
        QString err;
        auto environment = QProcessEnvironment::systemEnvironment();
        weston.addClientEnvironment(environment);
        environment.insert("QT_QPA_PLATFORM", "wayland");
        environment.insert("TORMA_TRACE", "1");
        environment.insert("TORMA_COM1", sim.link());
        // Under LeakSanitizer: Mesa's EGL, which Qt's Wayland plugin loads and unloads before the
        // leak check, leaves a leak's frames nameless unless the full unwinder records them;
        // with them, the suppressions of that plugin in .ci/lsan.supp match.
        environment.insert("LSAN_OPTIONS", environment.value("LSAN_OPTIONS") + ":fast_unwind_on_malloc=0");
        program.setProcessEnvironment(environment);
        QObject::connect(&program, &QProcess::readyReadStandardError,
                         [&] { err += QString::fromLocal8Bit(program.readAllStandardError()); });
        program.start(builtProgram(), QStringList{});
        QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));

        // The reading, drawn by the program into its Wayland surface and composited by Weston.
        QImage shot;
        bool shown = false;
        QElapsedTimer waited;
        waited.start();
        while (!shown && program.state() == QProcess::Running && waited.elapsed() < 20000) {
            shot = weston.screenshot();
            shown = contains(shot, expected);
            if (!shown)
                QTest::qWait(100);
        }
        QVERIFY2(program.state() == QProcess::Running, qPrintable(err + weston.log()));
        if (!shown)
            shot.save("tst_wayland-last-screenshot.png");
        QVERIFY2(shown, qPrintable("no \"" + reading + "\" on the screen within 20 s (the last screenshot is "
                                   "tst_wayland-last-screenshot.png); the trace ends:\n"
                                   + err.split('\n').mid(qMax(0, int(err.count('\n')) - 12)).join('\n')));
        QVERIFY2(err.contains("TORMA: DTR(1)"), qPrintable(err)); // on COM1

        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY2(program.waitForFinished(10000), qPrintable(err));
        err += QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, qPrintable(err));
        QCOMPARE(err.count("TORMA: CLOSECOM:"), 1); // the closing action, once
    }
};

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
