// TORMA against a real pseudo-terminal, the test writing as the counter from the master side.
#include "pty.h"
#include "torma.h"

#include <QtTest>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <ctime>

#include <pthread.h>

namespace {

// Calls READBYTE until `count` bytes came or no byte came for as long as nextByte() waits.
QByteArray readBytes(int count)
{
    QByteArray got;
    for (int b; got.size() < count && (b = nextByte(READBYTE)) >= 0;)
        got.append(char(b));
    return got;
}

// Opens and closes of one device node, as inotify reports them: "open", "close".
class NodeWatch
{
public:
    explicit NodeWatch(const std::string &path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0 && inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NodeWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    // What happened since the last call.
    QStringList events()
    {
        QStringList out;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                out << ((event->mask & IN_OPEN) ? "open" : "close");
                at += sizeof(inotify_event) + event->len;
            }
        return out;
    }

private:
    int m_fd;
};

QByteArray everyByteValue()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    return all;
}

// The threads of this process, by their ids.
QStringList threads()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The signals that thread `id` blocks, as its status gives them (SigBlk, bit n-1 for signal n).
quint64 blockedBy(const QString &id)
{
    QFile status("/proc/self/task/" + id + "/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigBlk:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    return 0;
}

} // namespace

class TestTorma : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        CLOSECOM();
        m_pty = std::make_unique<PseudoTerminal>();
        QVERIFY(m_pty->valid());
        m_pty->becomePort(1);
    }
    void cleanup()
    {
        CLOSECOM();
        m_pty.reset();
    }

    void deliversEveryByteUnchanged_data()
    {
        QTest::addColumn<uint>("iflag");
        QTest::addColumn<uint>("lflag");
        QTest::newRow("canonical with signals") << 0u << uint(ICANON | ISIG);
        QTest::newRow("software flow control") << uint(IXON | IXOFF) << 0u;
        QTest::newRow("CR to NL") << uint(ICRNL) << 0u;
        QTest::newRow("eighth bit stripped") << uint(ISTRIP) << 0u;
        QTest::newRow("parity marks") << uint(PARMRK | INPCK) << 0u;
        QTest::newRow("echo") << 0u << uint(ECHO | ECHOE | ECHOK);
        QTest::newRow("all cooked at once") << uint(IXON | ICRNL | ISTRIP | PARMRK | INPCK)
                                            << uint(ICANON | ISIG | ECHO | IEXTEN);
    }
    void deliversEveryByteUnchanged()
    {
        QFETCH(uint, iflag);
        QFETCH(uint, lflag);
        // Another program left the device in cooked settings; we hold the slave to keep them.
        const int slave = ::open(m_pty->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(slave >= 0);
        termios cooked{};
        QCOMPARE(tcgetattr(slave, &cooked), 0);
        cooked.c_iflag |= iflag;
        cooked.c_lflag |= lflag;
        QCOMPARE(tcsetattr(slave, TCSANOW, &cooked), 0);

        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        QVERIFY(m_pty->send(everyByteValue()));
        QCOMPARE(readBytes(256), everyByteValue());
        QCOMPARE(READBYTE(), int16_t(-1));
        QCOMPARE(m_pty->received(), QByteArray()); // nothing echoed to the counter

        CLOSECOM();
        termios after{};
        QCOMPARE(tcgetattr(slave, &after), 0);
        QCOMPARE(after.c_iflag, cooked.c_iflag); // the earlier settings are back
        QCOMPARE(after.c_lflag, cooked.c_lflag);
        ::close(slave);
    }

    void dropsBytesSentBeforeOpen()
    {
        QVERIFY(m_pty->send("\x01\x02\x03"));
        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        QCOMPARE(READBYTE(), int16_t(-1));
        QVERIFY(m_pty->send("\x04\x05"));
        QCOMPARE(readBytes(2), QByteArray("\x04\x05"));
    }

    void opensTheFallbackText()
    {
        m_pty->becomePort(2);
        QVERIFY(OPENCOM("COM2:9600,N,8,1:") != 0);
        QVERIFY(m_pty->send("\x07\x08"));
        QCOMPARE(readBytes(2), QByteArray("\x07\x08"));
        qunsetenv("TORMA_COM2");
    }

    void reopeningSwitchesPortsAndLeaksNothing()
    {
        PseudoTerminal other;
        QVERIFY(other.valid());
        other.becomePort(5);
        const int before = openDescriptorCount();
        for (int i = 0; i < 50; ++i) {
            QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
            QVERIFY(OPENCOM("COM5:9600,N,8,1") != 0); // without CLOSECOM in between
        }
        QVERIFY(m_pty->send("\x11\x12"));
        QVERIFY(other.send("\x55\x56"));
        QCOMPARE(readBytes(2), QByteArray("\x55\x56")); // only the port opened last is read
        QCOMPARE(nextByte(READBYTE, 1000), -1);
        CLOSECOM();
        QCOMPARE(openDescriptorCount(), before);

        const int fd = ::open(m_pty->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(flock(fd, LOCK_EX | LOCK_NB), 0); // the lock went with the port
        ::close(fd);
        qunsetenv("TORMA_COM5");
    }

    void keepsTheSamePortOpen_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("events"); // on the first port's device, by the second OPENCOM
        QTest::newRow("same text") << "COM1:9600,N,8,1" << QStringList();
        QTest::newRow("fallback text") << "COM1:9600,N,8,1:" << QStringList();
        QTest::newRow("another number through a link to it") << "COM3:9600,N,8,1" << QStringList();
        QTest::newRow("other settings") << "COM1:4800,N,8,1" << QStringList{"close", "open"};
        QTest::newRow("another port") << "COM4:9600,N,8,1" << QStringList{"close"};
    }
    void keepsTheSamePortOpen()
    {
        QFETCH(QString, second);
        QFETCH(QStringList, events);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("com3");
        QVERIFY(QFile::link(QString::fromStdString(m_pty->path()), link));
        qputenv("TORMA_COM3", link.toLocal8Bit());
        PseudoTerminal other;
        QVERIFY(other.valid());
        other.becomePort(4);
        NodeWatch watch(m_pty->path());
        QVERIFY(watch.valid());

        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        RTS(1);
        DTR(1);
        QCOMPARE(watch.events(), QStringList{"open"});
        QVERIFY(m_pty->send("\x01\x01")); // before the second OPENCOM: dropped either way
        QVERIFY(OPENCOM(second.toLatin1().constData()) != 0);
        RTS(1);
        DTR(1);
        const bool otherPort = second.startsWith("COM4");
        pollfd master{m_pty->master(), 0, 0};
        QCOMPARE(poll(&master, 1, 0), int(otherPort)); // the counter sees a hang-up only when left
        QCOMPARE(watch.events(), events);              // no close, so no hang-up in between either
        QCOMPARE(READBYTE(), int16_t(-1));

        const PseudoTerminal &now = otherPort ? other : *m_pty;
        QVERIFY(now.send("\x02\x03"));
        QCOMPARE(readBytes(2), QByteArray("\x02\x03"));
        qunsetenv("TORMA_COM3");
        qunsetenv("TORMA_COM4");
    }

    // A holder in exclusive mode keeps the port from being even opened (an open raises RTS and
    // DTR on the holder's line), for root too; one that only locks it is found by the lock
    // after the open. Either way nothing of the holder's is taken.
    void refusesPortHeldByAnother_data()
    {
        QTest::addColumn<bool>("exclusive");
        QTest::newRow("exclusive mode and a lock, as TORMA holds a port") << true;
        QTest::newRow("a lock only") << false;
    }
    void refusesPortHeldByAnother()
    {
        QFETCH(bool, exclusive);
        const int holder = ::open(m_pty->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
        if (exclusive)
            QCOMPARE(ioctl(holder, TIOCEXCL), 0);
        NodeWatch watch(m_pty->path());
        QVERIFY(watch.valid());
        const int before = openDescriptorCount();
        QCOMPARE(OPENCOM("COM1:9600,N,8,1"), int16_t(0));
        QCOMPARE(openDescriptorCount(), before);
        if (exclusive)
            QCOMPARE(watch.events(), QStringList()); // not even opened
        else
            QVERIFY(!watch.events().isEmpty()); // opened, then refused by the lock
        ioctl(holder, TIOCNXCL);
        QCOMPARE(READBYTE(), int16_t(-1));

        // The holder still gets its bytes: nothing was flushed or taken.
        termios raw{};
        tcgetattr(holder, &raw);
        cfmakeraw(&raw);
        tcsetattr(holder, TCSANOW, &raw);
        QVERIFY(m_pty->send("\x2a"));
        pollfd p{holder, POLLIN, 0};
        QCOMPARE(poll(&p, 1, 1000), 1);
        char c = 0;
        QCOMPARE(::read(holder, &c, 1), ssize_t(1));
        QCOMPARE(c, '\x2a');
        ::close(holder);
    }

    void refusesWhatIsNoTerminal_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing path") << "/nonexistent/ttyX";
        QTest::newRow("null device") << "/dev/null";
        QTest::newRow("regular file") << "file";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("directory") << "dir";
        QTest::newRow("relative path to the pseudo-terminal") << "relative";
    }
    void refusesWhatIsNoTerminal()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (path == "file") {
            path = dir.filePath("file");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("\x01\x02");
        } else if (path == "fifo") {
            path = dir.filePath("fifo");
            QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (path == "dir") {
            path = dir.path();
        } else if (path == "relative") {
            path = QDir::current().relativeFilePath(QString::fromStdString(m_pty->path()));
            QVERIFY(QFileInfo(path).isRelative() && QFileInfo::exists(path));
        }
        qputenv("TORMA_COM1", path.toLocal8Bit());
        const int before = openDescriptorCount();
        QCOMPARE(OPENCOM("COM1:9600,N,8,1"), int16_t(0));
        QCOMPARE(READBYTE(), int16_t(-1));
        QCOMPARE(openDescriptorCount(), before);
    }

    // The program's signals go to the program's threads: the I/O thread blocks each for its whole
    // life, and the caller's own mask is as it was.
    void ioThreadBlocksTheProgramsSignals_data()
    {
        QTest::addColumn<int>("number");
        for (const auto &[name, number] : {std::pair{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                                           {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
                                           {"SIGPIPE", SIGPIPE}, {"SIGALRM", SIGALRM}, {"SIGCHLD", SIGCHLD}})
            QTest::newRow(name) << number;
    }
    void ioThreadBlocksTheProgramsSignals()
    {
        QFETCH(int, number);
        const QStringList before = threads();
        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        QStringList added = threads();
        for (const QString &id : before)
            added.removeAll(id);
        QCOMPARE(added.size(), 1);
        const quint64 bit = quint64(1) << (number - 1);
        QVERIFY(blockedBy(added.first()) & bit);
        m_pty->send("\x01\x02");
        QCOMPARE(readBytes(2), QByteArray("\x01\x02"));
        QVERIFY(blockedBy(added.first()) & bit); // still, after the thread has read
        sigset_t caller;
        QCOMPARE(pthread_sigmask(SIG_SETMASK, nullptr, &caller), 0);
        QCOMPARE(sigismember(&caller, number), 0);
    }

    void refusesBadSettingsText()
    {
        QCOMPARE(OPENCOM("COM1:9600,X,8,1"), int16_t(0));
        QCOMPARE(OPENCOM(""), int16_t(0));
        QCOMPARE(OPENCOM(nullptr), int16_t(0));
    }

    void isSafeWithoutPort()
    {
        RTS(1);
        DTR(1);
        QCOMPARE(READBYTE(), int16_t(-1));
        CLOSECOM();
        CLOSECOM();
        QCOMPARE(READBYTE(), int16_t(-1));
    }

    void modemLinesOnPseudoTerminalAreHarmless()
    {
        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        RTS(1);
        DTR(1);
        RTS(0);
        DTR(-1);
        QVERIFY(m_pty->send(QByteArray("\x00\xff", 2)));
        QCOMPARE(readBytes(2), QByteArray("\x00\xff", 2)); // 255 stays 255, 0 stays 0
    }

    void opensNothingWithoutWakeUpPipe()
    {
        // One descriptor left: the device could be opened, the pipe that ends the I/O thread's
        // wait cannot be made. Without that pipe no CLOSECOM could end the thread.
        const int before = openDescriptorCount();
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFree) + 1;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
        const auto start = std::chrono::steady_clock::now();
        const int16_t opened = OPENCOM("COM1:9600,N,8,1");
        CLOSECOM();
        const auto took = std::chrono::steady_clock::now() - start;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
        QCOMPARE(opened, int16_t(0));
        QVERIFY2(took < std::chrono::seconds(1), "CLOSECOM waited for a thread that nothing could wake");
        QCOMPARE(openDescriptorCount(), before);
    }

    void hangUpIsCheapAndSafe()
    {
        const int before = openDescriptorCount() - 1; // less the master, which goes now
        const QString device = QString::fromStdString(m_pty->path());
        QVERIFY(OPENCOM("COM1:9600,N,8,1") != 0);
        QCOMPARE(descriptorsOn(device), 1);
        m_pty->closeMaster();
        QCOMPARE(READBYTE(), int16_t(-1));
        QTRY_COMPARE(descriptorsOn(device), 0); // the I/O thread closed the lost port

        const std::clock_t start = std::clock();
        for (int i = 0; i < 20000; ++i)
            QCOMPARE(READBYTE(), int16_t(-1));
        const double cpuSeconds = double(std::clock() - start) / CLOCKS_PER_SEC;
        qInfo("20000 READBYTE calls after hang-up: %.1f ms CPU", cpuSeconds * 1000);
        QVERIFY2(cpuSeconds < 0.5, "READBYTE spins after a hang-up");

        RTS(1);
        DTR(1);
        CLOSECOM();
        CLOSECOM();
        QCOMPARE(openDescriptorCount(), before);
    }

private:
    std::unique_ptr<PseudoTerminal> m_pty;
};

QTEST_APPLESS_MAIN(TestTorma)
#include "tst_torma.moc"
