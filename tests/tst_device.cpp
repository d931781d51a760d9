// This platform's device on its own: what its trace says of a device that is not there, or is
// no terminal, when it is opened first and when a lost device is looked for again; that it
// opens nothing but a terminal, by an absolute path, at a rate it can set.
#include "device/backend.h"
#include "pty.h"
#include "settings.h"
#include "stderrcapture.h"

#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// The open() of slow_open.c, linked in: how many opens of SLOW_OPEN_PATH's paths there were.
extern "C" int slow_open_count(void);

namespace {

// Opens of `path` while `open` runs, counted by the open() that slow_open.c puts before libc's.
template <typename Open>
int opensOf(const std::string &path, Open open)
{
    qputenv("SLOW_OPEN_PATH", QByteArray::fromStdString(path));
    qputenv("SLOW_OPEN_AFTER", "0");
    qputenv("SLOW_OPEN_SECONDS", "0");
    const int before = slow_open_count();
    open();
    return slow_open_count() - before;
}

const torma::PortSettings k9600 = *torma::parseSettings("COM1:9600,N,8,1");

} // namespace

class TestDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("TORMA_TRACE", "1"); // read once, at the first line traced
    }
    void cleanup()
    {
        for (const char *name : {"SLOW_OPEN_PATH", "SLOW_OPEN_AFTER", "SLOW_OPEN_SECONDS", "SLOW_OPEN_INSTEAD"})
            qunsetenv(name);
    }

    void opensOnlyTerminals_data()
    {
        QTest::addColumn<QString>("target"); // what the path names
        QTest::addColumn<QString>("way");    // "": the path itself; "link": a symbolic link to it; "relative"
        QTest::addColumn<QString>("traced"); // empty: it opens
        const QString notTerminal = "refused: not a terminal ";
        QTest::newRow("pseudo-terminal") << "pty" << "" << "";
        QTest::newRow("link to a pseudo-terminal") << "pty" << "link" << "";
        QTest::newRow("relative path to a pseudo-terminal") << "pty" << "relative" << "refused: not an absolute path";
        QTest::newRow("/dev/null") << "/dev/null" << "" << notTerminal + "(character device 1:3, class mem)";
        QTest::newRow("link to /dev/null") << "/dev/null" << "link" << notTerminal + "(character device 1:3, class mem)";
        QTest::newRow("FIFO") << "fifo" << "" << notTerminal + "(a FIFO)";
        QTest::newRow("link to a FIFO") << "fifo" << "link" << notTerminal + "(a FIFO)";
        QTest::newRow("regular file") << "file" << "" << notTerminal + "(a regular file)";
        QTest::newRow("link to a regular file") << "file" << "link" << notTerminal + "(a regular file)";
        QTest::newRow("regular file with an escape sequence in its name")
            << "file\x1b[2J" << "" << "file\\x1b[2J refused: not a terminal (a regular file)";
        QTest::newRow("relative path to a regular file") << "file" << "relative" << "refused: not an absolute path";
        QTest::newRow("folder") << "folder" << "" << notTerminal + "(a folder)";
        QTest::newRow("link to a folder") << "folder" << "link" << notTerminal + "(a folder)";
        QTest::newRow("/dev/ptmx, a new pseudo-terminal at each open")
            << "/dev/ptmx" << "" << "refused: not a serial line (it stands for another terminal)";
    }
    void opensOnlyTerminals()
    {
        QFETCH(QString, target);
        QFETCH(QString, way);
        QFETCH(QString, traced);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        std::string named = target.toStdString();
        if (target == "pty") {
            named = pty.path();
        } else if (target == "fifo") {
            named = dir.filePath("fifo").toStdString();
            QCOMPARE(mkfifo(named.c_str(), 0600), 0);
        } else if (target.startsWith("file")) {
            named = dir.filePath(target).toStdString();
            QFile file(QString::fromStdString(named));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (target == "folder") {
            named = dir.filePath("folder").toStdString();
            QVERIFY(QDir(dir.path()).mkdir("folder"));
        }
        std::string path = named;
        if (way == "link") {
            path = dir.filePath("link").toStdString();
            QCOMPARE(symlink(named.c_str(), path.c_str()), 0);
        } else if (way == "relative") {
            path = QDir::current().relativeFilePath(QString::fromStdString(named)).toStdString();
            QVERIFY(!path.starts_with('/'));
            QVERIFY(QFileInfo::exists(QString::fromStdString(path)));
        }
        const auto device = torma::makeDevice();
        StderrCapture capture;
        bool opened = false;
        const int opens = opensOf(path, [&] { opened = device->open(path, k9600, false); });
        device->close();
        const QByteArray text = capture.text();
        QCOMPARE(opened, traced.isEmpty());
        QCOMPARE(opens, traced.isEmpty() ? 1 : 0); // what is refused is never opened
        if (!traced.isEmpty())
            QVERIFY2(text.contains(traced.toUtf8()), text.constData());
        QVERIFY2(!text.contains('\x1b'), text.constData()); // names reach the trace escaped
    }

    // A terminal that is still not used: another node in its place by the time of the open (what
    // was opened is closed at once), or settings that the parser never gives, with a rate that
    // has no termios constant (refused before anything is opened, not replaced by another).
    void refusesTerminalItCannotUse_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("opens");
        QTest::addColumn<QString>("traced");
        QTest::newRow("replaced between the look and the open")
            << true << 9600 << 1 << "refused: it was replaced between the look at it and its open";
        QTest::newRow("12345 baud") << false << 12345 << 0 << "not opened: 12345 baud cannot be set here";
    }
    void refusesTerminalItCannotUse()
    {
        QFETCH(bool, replaced);
        QFETCH(int, baud);
        QFETCH(int, opens);
        QFETCH(QString, traced);
        PseudoTerminal looked, instead;
        QVERIFY(looked.valid() && instead.valid());
        if (replaced)
            qputenv("SLOW_OPEN_INSTEAD", QByteArray::fromStdString(instead.path()));
        torma::PortSettings settings = k9600;
        settings.baud = baud;
        const auto device = torma::makeDevice();
        StderrCapture capture;
        bool result = true;
        QCOMPARE(opensOf(looked.path(), [&] { result = device->open(looked.path(), settings, false); }), opens);
        const QByteArray text = capture.text();
        QVERIFY(!result);
        QVERIFY2(text.contains(traced.toUtf8()), text.constData());
        QCOMPARE(descriptorsOn(QString::fromStdString(instead.path())), 0);
    }

    void tracesAbsenceOnlyOnFirstOpen_data()
    {
        QTest::addColumn<QString>("kind"); // what is at the path
        QTest::addColumn<bool>("again");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("traced"); // empty: nothing at all
        const QString advice = "failed: No such file or directory (no such device; torma-ports lists this machine's "
                               "ports, a ports file or TORMA_COM<n> names another)";
        QTest::newRow("nothing there, first open") << "nothing" << false << false << advice;
        QTest::newRow("nothing there, looked for again") << "nothing" << true << false << "";
        QTest::newRow("no terminal, looked for again") << "file" << true << false << "refused: not a terminal (a regular file)";
        QTest::newRow("a terminal, looked for again") << "terminal" << true << true << "";
    }
    void tracesAbsenceOnlyOnFirstOpen()
    {
        QFETCH(QString, kind);
        QFETCH(bool, again);
        QFETCH(bool, opens);
        QFETCH(QString, traced);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        std::string path = dir.filePath("ttyACM0").toStdString();
        if (kind == "file") {
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == "terminal") {
            path = pty.path();
        }
        const auto device = torma::makeDevice();
        StderrCapture capture;
        QCOMPARE(device->open(path, k9600, again), opens);
        device->close();
        const QByteArray text = capture.text();
        if (traced.isEmpty())
            QVERIFY2(text.isEmpty(), text.constData());
        else
            QVERIFY2(text.contains(traced.toUtf8()), text.constData());
        QVERIFY2(again == false || !text.contains("torma-ports"), text.constData());
    }
};

QTEST_APPLESS_MAIN(TestDevice)
#include "tst_device.moc"
