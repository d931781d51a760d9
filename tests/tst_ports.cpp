// Where COMn lives: the ports file, the automatic numbering over fixture machines, the order of
// the rules with real pseudo-terminals, and finding a lost adapter again.
#include "machinetree.h"
#include "ports/brltty.h"
#include "ports/names.h"
#include "ports/rules.h"
#include "pty.h"
#include "stderrcapture.h"
#include "torma.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using torma::PortsLine;
using Layout = void (*)(MachineTree &);

// QTest::addColumn and QFETCH carry their values in a QVariant, so both types must be known to
// Qt's meta type system. The declarations have to stand at global scope, ahead of the first
// function that uses such a column.
Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(PortsLine::Kind)

namespace {

// Keeps the order it is given, so comparing the result with a list of names also checks which port
// gets which number.
QStringList names(const std::vector<torma::TtyInfo> &ports)
{
    QStringList list;
    for (const auto &p : ports)
        list << QString::fromStdString(p.name);
    return list;
}

// "by-id/<name>", "by-path/<name>" or "" for each port, as its identity.
QStringList identities(const std::vector<torma::TtyInfo> &ports)
{
    QStringList list;
    for (const auto &p : ports) {
        // The fixture machine's root folder differs from run to run, so just the last folder and
        // the link name are kept: ".../dev/serial/by-id/usb-X" becomes "by-id/usb-X". An empty
        // identity is tested separately on the next line, as the concatenation would turn it into
        // a text with at least a "/".
        const QFileInfo link(QString::fromStdString(p.identity()));
        list << (p.identity().empty() ? QString() : link.dir().dirName() + "/" + link.fileName());
    }
    return list;
}

// Creates the folders above the file and replaces any older content. QVERIFY and QCOMPARE return
// from this helper alone: the failure is recorded, but the calling test runs on. The file is
// flushed and closed when f goes out of scope, so a caller can read it back at once.
void writeFile(const QString &path, const QByteArray &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(text), text.size());
}

// What arrives on the port side of a pseudo-terminal within a second, opened through `path`
// (a link, for instance), after `label` was written on the counter side of `from`.
QByteArray lineThrough(const std::string &path)
{
    // O_NONBLOCK keeps open from waiting for a carrier and read from hanging; O_NOCTTY keeps the
    // pseudo-terminal from becoming the controlling terminal of the test process.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The failure is returned as text, so the caller's QCOMPARE prints the reason next to the
    // expected line.
    if (fd < 0)
        return "open failed: " + QByteArray(std::strerror(errno));
    QByteArray got;
    pollfd p{fd, POLLIN, 0};
    // Waits up to 1000 ms for input and then reads once. That suffices for the short words the
    // tests send, such as "environment" and its newline, 12 bytes against a buffer of 256. A
    // timeout leaves the result empty.
    if (poll(&p, 1, 1000) > 0 && (p.revents & POLLIN)) {
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, n);
    }
    ::close(fd);
    return got;
}

} // namespace

// Qt Test calls the private slots by name: initTestCase once at the start, a slot ending in _data
// to fill the rows for the slot of the same name, and cleanup after each test function or row.
// What the tests share is the process environment and m_home. A test may change the environment
// freely as long as cleanup puts it back.
class TestPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Traces are read once per process, so switch them on before the first call.
        qputenv("TORMA_TRACE", "1");
        // HOME points to a temporary folder, so a ports file of the person running the tests can't
        // change the results. XDG_CONFIG_HOME has to go as well, because it takes precedence over
        // HOME when the user's file is looked for.
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        // A TORMA_COMn inherited from the shell would win over the files and the automatic
        // numbering, and so upset the tests that expect those.
        for (int n = 1; n <= 9; ++n)
            qunsetenv(("TORMA_COM" + std::to_string(n)).c_str());
    }
    // Runs after a failed test too, so one failure doesn't spill into the next test. It closes the
    // port the library may still hold and resets the variables that tests set: HOME,
    // XDG_CONFIG_HOME, TORMA_COM1 and TORMA_COM3. A test that sets another one has to add it here.
    void cleanup()
    {
        CLOSECOM();
        qputenv("HOME", m_home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("TORMA_COM1");
        qunsetenv("TORMA_COM3");
        QFile::remove(m_home.filePath(".config/torma/ports"));
    }

    void parsesPortsLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<PortsLine::Kind>("kind");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        // The three helpers keep the rows short and fix what goes with a kind: Empty and Bad lines
        // are expected to give port 0 and an empty path, even where the line began with a valid
        // name, as in "COM3 = ttyUSB0".
        const auto mapping = [](const char *name, const QByteArray &line, int port, const char *path) {
            QTest::newRow(name) << line << PortsLine::Kind::Mapping << port << QString(path);
        };
        const auto empty = [](const char *name, const QByteArray &line) {
            QTest::newRow(name) << line << PortsLine::Kind::Empty << 0 << QString();
        };
        const auto bad = [](const char *name, const QByteArray &line) {
            QTest::newRow(name) << line << PortsLine::Kind::Bad << 0 << QString();
        };
        mapping("spaces around =", "COM3 = /dev/ttyUSB0", 3, "/dev/ttyUSB0");
        mapping("no spaces", "COM3=/dev/ttyUSB0", 3, "/dev/ttyUSB0");
        mapping("tabs, indent and trailing blanks", "\t COM12\t=\t/dev/ttyACM0 \t", 12, "/dev/ttyACM0");
        mapping("by-id link", "COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 1,
                "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        // A '#' starts a comment only at the beginning of the line or after a blank. So
        // "/dev/ttyUSB1   # the blue cable" ends at ttyUSB1, while "/dev/odd#name" keeps its hash.
        mapping("comment after the path", "COM2 = /dev/ttyUSB1   # the blue cable", 2, "/dev/ttyUSB1");
        mapping("comment right after a blank", "COM2 = /dev/ttyUSB1 #", 2, "/dev/ttyUSB1");
        mapping("hash inside the path", "COM2 = /dev/odd#name", 2, "/dev/odd#name");
        // The '\r' counts as a trailing blank here, which lets a file saved with Windows line ends
        // work. Other control characters in the path make the line Bad, as a later row shows.
        mapping("Windows line end", "COM4 = /dev/ttyUSB0\r", 4, "/dev/ttyUSB0");
        mapping("highest port", "COM255 = /dev/ttyS4", 255, "/dev/ttyS4");
        empty("empty", "");
        empty("blanks only", " \t ");
        empty("comment", "# COM1 = /dev/ttyS0");
        empty("indented comment", "    # the adapters of the lab");
        empty("carriage return alone", "\r");
        bad("lower case", "com3 = /dev/ttyUSB0");
        // Port numbers run from 1 to 255 and have a single spelling. The rows from here on cover
        // both ends of the range, and also leading zeros, signs and blanks, which a conversion
        // such as strtol would let through: it reads "-0" as 0 and "+1" as 1.
        bad("COM0", "COM0 = /dev/ttyUSB0");
        bad("above 255", "COM256 = /dev/ttyUSB0");
        bad("leading zero", "COM03 = /dev/ttyUSB0");
        bad("minus sign", "COM-1 = /dev/ttyUSB0");
        bad("minus zero", "COM-0 = /dev/ttyUSB0");
        bad("plus sign", "COM+1 = /dev/ttyUSB0");
        bad("space inside the name", "COM 3 = /dev/ttyUSB0");
        bad("no =", "COM3 /dev/ttyUSB0");
        bad("name alone", "COM3");
        bad("no path", "COM3 =");
        bad("only a comment after =", "COM3 = # none yet");
        bad("relative path", "COM3 = ttyUSB0");
        // There is no quoting in a ports file, so a second word after the path makes the line Bad,
        // whether it was meant as another path or as the rest of a name with a space.
        bad("two paths", "COM3 = /dev/ttyUSB0 /dev/ttyUSB1");
        bad("path with a space", "COM3 = /dev/my port");
        bad("double =", "COM3 == /dev/ttyUSB0");
        bad("a settings text", "COM3:9600,N,8,1 = /dev/ttyUSB0");
        bad("Windows name", "COM3 = COM4");
        bad("control character", "COM3 = /dev/ttyUSB0\x01");
        // The length is given because the constructor would otherwise stop at the NUL and leave
        // "COM3 = /dev/tty", a valid mapping. The 20 bytes are 15 up to "tty", the NUL and the 4
        // of "USB0".
        bad("NUL inside", QByteArray("COM3 = /dev/tty\0USB0", 20));
        bad("prose", "my adapter is on /dev/ttyUSB0");
    }
    void parsesPortsLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(PortsLine::Kind, kind);
        QFETCH(int, port);
        QFETCH(QString, path);
        // The view gets its length from the QByteArray, so a NUL inside the line reaches the
        // parser instead of ending the text.
        const auto parsed = torma::parsePortsLine(std::string_view(line.constData(), std::size_t(line.size())));
        QCOMPARE(parsed.kind, kind);
        QCOMPARE(parsed.port, port);
        QCOMPARE(QString::fromStdString(parsed.path), path);
        // A problem text is given for Bad lines and no others, so a caller can tell from it
        // whether there is something to report.
        QCOMPARE(parsed.problem.empty(), kind != PortsLine::Kind::Bad);
    }

    void readsPortsFileLineByLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ports");
        writeFile(path, "# lab bench\n"
                        "COM3 = /dev/serial/by-id/usb-FTDI-port0\n"
                        "COM4 /dev/ttyUSB1\n"
                        "\n"
                        "COM3 = /dev/ttyUSB9\n"
                        "COM1=/dev/ttyACM0\r\n"
                        "COM2 = /dev/ttyUSB2"); // no newline at the end
        const auto file = torma::readPortsFile(path.toStdString());
        QVERIFY(file.present);
        QCOMPARE(file.error, 0);
        QCOMPARE(file.entries.size(), std::size_t(3));
        QVERIFY(file.find(3));
        QCOMPARE(file.find(3)->path, std::string("/dev/serial/by-id/usb-FTDI-port0"));
        QCOMPARE(file.find(3)->line, 2);
        QCOMPARE(file.find(1)->path, std::string("/dev/ttyACM0"));
        QCOMPARE(file.find(1)->line, 6);
        QCOMPARE(file.find(2)->line, 7);
        QVERIFY(!file.find(4));
        QCOMPARE(file.skipped.size(), std::size_t(2));
        QCOMPARE(file.skipped[0].line, 3);
        QCOMPARE(file.skipped[0].text, std::string("COM4 /dev/ttyUSB1"));
        QCOMPARE(file.skipped[1].line, 5);
        QCOMPARE(file.skipped[1].problem, std::string("COM3 is named on line 2 already"));
    }

    // A long file is read to its end, never cut inside a line: the cut line would name a
    // truncated path, perhaps another device.
    void readsLongPortsFileWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ports");
        QByteArray text;
        const QByteArray mapping = "COM1 = /dev/ttyUSB10\n";
        // The text "COM1 = /dev/ttyUSB1" has 19 bytes, and sizeof counts the closing NUL as well,
        // hence the - 1. The mapping starts at 65536 - 19 = 65517, which puts the final '0' of
        // ttyUSB10 at offset 65536, the first byte past 64 KiB. A reader that stopped there would
        // see a valid path to ttyUSB1.
        const int start = 65536 - int(sizeof "COM1 = /dev/ttyUSB1" - 1); // 64 KiB end after "/dev/ttyUSB1"
        // Filler lines have 63 bytes, and 1039 of them make 65457. The remaining 60 bytes up to
        // offset 65517 are one comment of 59 hashes and its newline. Stopping 100 bytes early
        // keeps that last count positive.
        while (text.size() < start - 100)
            text += "# " + QByteArray(60, '-') + "\n";
        text += QByteArray(start - text.size() - 1, '#') + "\n" + mapping;
        QCOMPARE(text.indexOf("COM1"), start);
        writeFile(path, text);
        const auto file = torma::readPortsFile(path.toStdString());
        QVERIFY(file.present);
        QCOMPARE(file.error, 0);
        QVERIFY(file.find(1));
        QCOMPARE(file.find(1)->path, std::string("/dev/ttyUSB10"));
        QVERIFY(file.skipped.empty());
    }

    // One beyond 1 MiB is refused as a whole and named; one of exactly 1 MiB is read.
    void refusesPortsFileBeyondBound_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("1 MiB") << int(torma::kLongestPortsFile) << true;
        QTest::newRow("1 MiB and a byte") << int(torma::kLongestPortsFile) + 1 << false;
        QTest::newRow("8 MiB") << 8 * int(torma::kLongestPortsFile) << false;
    }
    void refusesPortsFileBeyondBound()
    {
        QFETCH(int, size);
        QFETCH(bool, read);
        MachineTree machine;
        QByteArray text = "COM1 = /dev/ttyUSB0\n";
        // The mapping takes 20 bytes, the hashes size - 21 and the newline 1, which adds up to
        // exactly size. The mapping stands at the head of the file, so a reader that merely cut
        // the file at the bound would still find COM1; the expected 0 entries show that nothing of
        // it is used.
        text += QByteArray(size - text.size() - 1, '#') + "\n";
        machine.writeBytes("etc/torma/ports", text);
        const auto roots = machine.roots();
        const auto file = torma::readPortsFile(torma::systemPortsFile(roots));
        QCOMPARE(file.present, read);
        QCOMPARE(file.error, read ? 0 : EFBIG);
        QCOMPARE(file.entries.size(), std::size_t(read ? 1 : 0));

        // The capture has to exist before locate runs, as the message about the refused file goes
        // to stderr during that call.
        StderrCapture trace;
        const auto where = torma::PortRules(roots).locate(1, true);
        // The path comes back as the file spells it, without the fixture's root in front. With the
        // file refused, no other rule names COM1, because this machine has no ports and the test's
        // home has no ports file.
        QCOMPARE(where.path, read ? std::string("/dev/ttyUSB0") : std::string());
        const QByteArray traced = trace.text();
        const QByteArray named = QByteArray::fromStdString(torma::systemPortsFile(roots))
                                 + " not read: larger than 1 MiB, not a ports file";
        // The message must be there exactly when the file was refused: contains has to be false
        // for the row that is read and true for the two larger ones.
        QVERIFY2(traced.contains(named) != read, traced);
    }

    void escapesControlCharacters_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain path") << QByteArray("/dev/ttyUSB0") << QByteArray("/dev/ttyUSB0");
        // Left as it is, the newline would let one path look like two lines of a listing, the
        // second naming a COM2 that doesn't exist.
        QTest::newRow("newline") << QByteArray("/tmp/a\nCOM2  /dev/ttyS0") << QByteArray("/tmp/a\\nCOM2  /dev/ttyS0");
        QTest::newRow("tab and carriage return") << QByteArray("a\tb\rc") << QByteArray("a\\tb\\rc");
        QTest::newRow("escape sequence") << QByteArray("\x1b[2J") << QByteArray("\\x1b[2J");
        QTest::newRow("DEL and NUL") << QByteArray("a\x7f", 2) + QByteArray(1, '\0') << QByteArray("a\\x7f\\x00");
        // The backslash is doubled so that the output stays unambiguous: a real newline gives \n,
        // while a backslash followed by an n gives two backslashes and an n.
        QTest::newRow("backslash") << QByteArray("C:\\x") << QByteArray("C:\\\\x");
        // U+009B is two bytes in UTF-8, C2 9B, and is written as one escape with its code point.
        // The literal is split because a hex escape takes in as many hex digits as follow, so
        // "\x9b1m" would swallow the 1.
        QTest::newRow("C1 control in UTF-8") << QByteArray("a\xc2\x9b" "1m") << QByteArray("a\\u009b1m");
        QTest::newRow("umlaut stays") << QByteArray("/dev/Z\xc3\xa4hler") << QByteArray("/dev/Z\xc3\xa4hler");
        // A C2 needs the byte after it to be judged. At the end of the text there is none, so it
        // passes unchanged and nothing past the end may be read.
        QTest::newRow("lone C2 at the end") << QByteArray("a\xc2") << QByteArray("a\xc2");
    }
    void escapesControlCharacters()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(torma::escaped(std::string_view(text.constData(), std::size_t(text.size())))),
                 expected);
    }

    void treatsUnusablePortsFileAsAbsent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        // A file that isn't there is the normal case, so error stays 0, also when a plain file
        // stands where a folder is expected and open gives ENOTDIR. An error number is expected
        // only where something is there but can't be a ports file.
        QTest::newRow("missing") << "missing" << 0;
        QTest::newRow("below a plain file") << "below a file" << 0;
        QTest::newRow("a folder") << "folder" << int(EISDIR);
        QTest::newRow("a FIFO, which must not block") << "fifo" << int(EINVAL);
    }
    void treatsUnusablePortsFileAsAbsent()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        QTemporaryDir dir;
        QString path = dir.filePath("ports");
        // Here the file itself is valid, but the path goes on below it. The kind "missing" matches
        // none of the branches and leaves the empty folder as it is.
        if (kind == "below a file") {
            writeFile(path, "COM1 = /dev/ttyUSB0\n");
            path += "/ports";
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "fifo") {
            // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is given. There is
            // no writer here, so a blocking open in readPortsFile would hang this row rather than
            // fail it.
            QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        }
        const auto file = torma::readPortsFile(path.toStdString());
        QVERIFY(!file.present);
        QCOMPARE(file.error, error);
        QVERIFY(file.entries.empty());
    }

    void findsUserPortsFile_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("home"); // null: the test's own home
        QTest::addColumn<QString>("expected"); // below the home when relative; <pw> the user database's home
        QTest::newRow("XDG_CONFIG_HOME set") << QByteArray("/srv/conf") << QByteArray() << "/srv/conf/torma/ports";
        // QByteArray("") is empty but not null, while QByteArray() is null. The test relies on
        // that difference: the first sets the variable to an empty text, the second removes it.
        QTest::newRow("XDG_CONFIG_HOME empty") << QByteArray("") << QByteArray() << ".config/torma/ports";
        QTest::newRow("XDG_CONFIG_HOME unset") << QByteArray() << QByteArray() << ".config/torma/ports";
        QTest::newRow("XDG_CONFIG_HOME relative, not valid") << QByteArray("conf") << QByteArray() << ".config/torma/ports";
        QTest::newRow("HOME relative, not valid") << QByteArray() << QByteArray("home") << "<pw>/.config/torma/ports";
        QTest::newRow("HOME empty") << QByteArray() << QByteArray("") << "<pw>/.config/torma/ports";
        QTest::newRow("both relative") << QByteArray("conf") << QByteArray("home") << "<pw>/.config/torma/ports";
        // A root folder or a trailing slash must not lead to a doubled slash: "/" gives
        // "/.config/torma/ports", not "//.config/torma/ports".
        QTest::newRow("HOME the root folder") << QByteArray() << QByteArray("/") << "/.config/torma/ports";
        QTest::newRow("HOME with a trailing slash") << QByteArray() << QByteArray("/home/ana/") << "/home/ana/.config/torma/ports";
        QTest::newRow("XDG_CONFIG_HOME the root folder") << QByteArray("/") << QByteArray() << "/torma/ports";
    }
    void findsUserPortsFile()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        // isNull and not isEmpty, or the row with an empty variable would become a second row with
        // an unset one.
        if (config.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", config);
        if (!home.isNull())
            qputenv("HOME", home);
        // When HOME is not an absolute path, the home folder comes from the user database. The
        // expected value is looked up the same way, so the row holds for whichever user runs the
        // tests. It needs an entry for the current user id.
        const passwd *user = getpwuid(getuid());
        QVERIFY(user && user->pw_dir);
        expected.replace("<pw>", QString::fromLocal8Bit(user->pw_dir));
        const QString wanted = expected.startsWith('/') ? expected : m_home.filePath(expected);
        QCOMPARE(QString::fromStdString(torma::userPortsFile()), wanted);
    }

    void numbersPortsOfMachine_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QStringList>("numbered");
        QTest::addColumn<QStringList>("identities");
        QTest::addColumn<QStringList>("consoles");
        QTest::addColumn<int>("phantoms");
        const QString ftdi = "by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        const QString ch340 = "by-id/usb-1a86_USB_Serial-if00-port0";

        // The Layout(...) conversion gives the column its exact type, a plain function pointer. It
        // works for the lambdas below because they capture nothing; one with a capture would not
        // compile here.
        QTest::newRow("laptop with one FTDI adapter")
            << Layout(machines::laptop) << QStringList{"ttyUSB0"} << QStringList{ftdi} << QStringList{} << 4;
        QTest::newRow("desktop with a real ttyS0, phantom ttyS1 to ttyS31 and a CH340")
            << Layout(machines::desktop) << QStringList{"ttyS0", "ttyUSB0"} << QStringList{"", ch340}
            << QStringList{} << 31;
        // A port in use as a console gets no number and leaves no gap. With ttyS0 taken, ttyAMA0
        // is COM1; in the next row, with the console off, ttyS0 is COM1 and ttyAMA0 moves to COM2.
        QTest::newRow("Raspberry Pi with its console on ttyS0")
            << Layout([](MachineTree &m) { machines::raspberryPi(m, true); }) << QStringList{"ttyAMA0", "ttyACM0"}
            << QStringList{"", "by-id/usb-Arduino__www.arduino.cc__0043_8573631343135171C0A1-if00"}
            << QStringList{"ttyS0"} << 0;
        QTest::newRow("Raspberry Pi with the console turned off")
            << Layout([](MachineTree &m) { machines::raspberryPi(m, false); })
            << QStringList{"ttyS0", "ttyAMA0", "ttyACM0"}
            << QStringList{"", "", "by-id/usb-Arduino__www.arduino.cc__0043_8573631343135171C0A1-if00"}
            << QStringList{} << 0;
        QTest::newRow("Raspberry Pi OS with serial0 on the PL011: it comes first")
            << Layout([](MachineTree &m) {
                   machines::raspberryPi(m, false);
                   m.link("dev/serial0", "ttyAMA0");
                   m.link("dev/serial1", "ttyS0");
               })
            << QStringList{"ttyAMA0", "ttyS0", "ttyACM0"}
            << QStringList{"", "", "by-id/usb-Arduino__www.arduino.cc__0043_8573631343135171C0A1-if00"}
            << QStringList{} << 0;
        QTest::newRow("Debian on a Pi 3, the pins' mini-UART ttyS1 first")
            << Layout([](MachineTree &m) { machines::raspberryPiDebian(m, "serial1", false); })
            << QStringList{"ttyS1", "ttyAMA0"} << QStringList{"", ""} << QStringList{} << 0;
        QTest::newRow("Debian on a Pi with the PL011 on the pins, ttyAMA0 first")
            << Layout([](MachineTree &m) { machines::raspberryPiDebian(m, "serial0", false); })
            << QStringList{"ttyAMA0", "ttyS1"} << QStringList{"", ""} << QStringList{} << 0;
        // The serial0 link decides the order on a Raspberry Pi alone. On this desktop ttyS0 stays
        // ahead of ttyAMA0 although serial0 points to the latter.
        QTest::newRow("not a Pi: a serial0 link changes nothing")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.uart("ttyAMA0", 32, "fe201000.serial");
                   m.link("dev/serial0", "ttyAMA0");
               })
            << QStringList{"ttyS0", "ttyAMA0", "ttyUSB0"} << QStringList{"", "", ch340} << QStringList{} << 31;
        // Sockets are compared as numbers, since as text "10" would come before "2". So ttyUSB1 in
        // socket 2 is COM1 although ttyUSB0 has the lower device number. Both adapters would have
        // the same by-id name, and a link can point to one device only, so the other is identified
        // by its by-path link.
        QTest::newRow("two identical adapters, socket 2 before socket 10")
            << Layout(machines::twoIdenticalAdapters) << QStringList{"ttyUSB1", "ttyUSB0"}
            << QStringList{ch340, "by-path/pci-0000:00:14.0-usb-0:10:1.0-port0"} << QStringList{} << 0;
        QTest::newRow("nothing at all") << Layout([](MachineTree &) {}) << QStringList{} << QStringList{}
                                        << QStringList{} << 0;
        QTest::newRow("only virtual consoles and a pseudo-terminal master")
            << Layout(machines::virtualConsoles) << QStringList{} << QStringList{} << QStringList{} << 0;
        QTest::newRow("adapter whose device node is not there")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.remove("dev/ttyUSB0");
               })
            << QStringList{} << QStringList{} << QStringList{} << 4;
        QTest::newRow("kernel console named only by /proc/consoles")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.write("proc/consoles", "tty0                 -WU (E  p  )    4:1\nttyS0                -W- (EC p a)    4:64\n");
               })
            << QStringList{"ttyUSB0"} << QStringList{ch340} << QStringList{"ttyS0"} << 31;
        // The getty's port argument is "-", which stands for its standard input, so the command
        // line doesn't name the device. The fourth argument of process is what standard input
        // points to, and the scan has to look there.
        QTest::newRow("login getty on a USB adapter, seen on its standard input")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.process(901, "agetty", {"/sbin/agetty", "-L", "-", "vt100"}, "/dev/ttyUSB0");
               })
            << QStringList{} << QStringList{} << QStringList{"ttyUSB0"} << 4;
        // Where /proc lists children, only init's children and those of service supervisors are
        // looked at.
        QTest::newRow("getty started by init")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.process(1, "systemd", {"/sbin/init"});
                   m.process(300, "systemd-journal", {"/lib/systemd/systemd-journald"}, {}, 1);
                   m.process(700, "agetty", {"/sbin/agetty", "-o", "-p -- \\u", "115200", "ttyS0", "vt220"}, {}, 1);
               })
            << QStringList{"ttyUSB0"} << QStringList{ch340} << QStringList{"ttyS0"} << 31;
        // The last argument of process is the parent's id. The chains are 1, 400, 410, 411 and 1,
        // 500, 510, 511, so the scan has to descend through two levels of supervisors. The port
        // name is the first argument of one getty and follows an option in the other.
        QTest::newRow("gettys under runit and s6")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.process(1, "runit", {"runit"});
                   m.process(400, "runsvdir", {"runsvdir", "-P", "/run/runit/service"}, {}, 1);
                   m.process(410, "runsv", {"runsv", "agetty-ttyS0"}, {}, 400);
                   m.process(411, "agetty", {"agetty", "ttyS0", "115200"}, {}, 410);
                   m.process(500, "s6-svscan", {"s6-svscan", "/run/service"}, {}, 1);
                   m.process(510, "s6-supervise", {"s6-supervise", "getty-usb"}, {}, 500);
                   m.process(511, "getty", {"getty", "-L", "ttyUSB0", "9600"}, {}, 510);
               })
            << QStringList{} << QStringList{} << QStringList{"ttyS0", "ttyUSB0"} << 31;
        // The agetty is a child of a shell, 801 below 800, and the shell is no supervisor. The
        // search ends at the shell, and ttyS0 keeps its number.
        QTest::newRow("a getty not started by init or a supervisor is not looked for")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.process(1, "systemd", {"/sbin/init"});
                   m.process(800, "bash", {"-bash"}, {}, 1);
                   m.process(801, "agetty", {"agetty", "ttyS0"}, {}, 800);
               })
            << QStringList{"ttyS0", "ttyUSB0"} << QStringList{"", ch340} << QStringList{} << 31;
    }
    void numbersPortsOfMachine()
    {
        QFETCH(Layout, layout);
        QFETCH(QStringList, numbered);
        QFETCH(QStringList, identities);
        QFETCH(QStringList, consoles);
        QFETCH(int, phantoms);
        MachineTree machine;
        layout(machine);
        const auto scan = torma::scanPorts(machine.roots());
        QCOMPARE(names(scan.numbered), numbered);
        // The leading :: is needed because QFETCH has declared a local variable called identities,
        // which hides the function.
        QCOMPARE(::identities(scan.numbered), identities);
        QStringList consoleNames;
        for (const auto &c : scan.consoles)
            consoleNames << QString::fromStdString(c.tty.name);
        QCOMPARE(consoleNames, consoles);
        QCOMPARE(int(scan.phantoms.size()), phantoms);
        for (const auto &p : scan.numbered)
            QCOMPARE(p.path, machine.roots().dev + "/" + p.name);

        // The rules give the same order: COM1 is the first port, one past the last is none.
        torma::PortRules rules(machine.roots());
        // No TORMA_COMn and no ports file is in place at this point, thanks to initTestCase and
        // cleanup, so the automatic rule alone answers. COM numbers start at 1 and the list at 0,
        // hence i + 1. On a machine without ports the loop is skipped and COM1 itself must be
        // empty.
        for (int i = 0; i < numbered.size(); ++i) {
            const auto where = rules.locate(i + 1);
            QCOMPARE(QString::fromStdString(where.path).section('/', -1), numbered[i]);
            QCOMPARE(where.source, std::string("automatic"));
        }
        QVERIFY(rules.locate(int(numbered.size()) + 1).path.empty());
    }

    // The hint for a device that vanishes soon after it appeared names brltty only where brltty
    // is installed and claims the adapter's kind: a CH340, or an id its udev rules name.
    void hintsAtBrlttyOnlyWhereItClaimsTheAdapter_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("hint"); // a part of it; empty: none at all
        QTest::newRow("CH340 with brltty") << Layout([](MachineTree &m) { machines::desktop(m); m.write("usr/bin/brltty", ""); })
                                           << "ttyUSB0" << "brltty is installed and takes the CH340";
        QTest::newRow("CH340 without brltty") << Layout(machines::desktop) << "ttyUSB0" << "";
        QTest::newRow("FTDI with brltty, which does not claim it")
            << Layout([](MachineTree &m) { machines::laptop(m); m.write("usr/bin/brltty", ""); }) << "ttyUSB0" << "";
        // The rule writes the ids as udev's PRODUCT does, without leading zeros: "403/6001" has to
        // match the adapter 0403:6001. The next layout row names the same ids in a comment, which
        // must not count.
        QTest::newRow("FTDI with brltty, whose udev rules name it")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.write("usr/bin/brltty", "");
                   m.write("usr/lib/udev/rules.d/85-brltty.rules",
                           "# Device: 0403:6001\n"
                           "ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"ht\", GOTO=\"brltty_usb_run\"\n");
               })
            << "ttyUSB0" << "takes the USB adapter 0403:6001";
        QTest::newRow("FTDI named in a comment of brltty's rules alone")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.write("usr/bin/brltty", "");
                   m.write("etc/udev/rules.d/90-brltty-local.rules", "# ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\"\n");
               })
            << "ttyUSB0" << "";
        QTest::newRow("built-in UART with brltty") << Layout([](MachineTree &m) { machines::desktop(m); m.write("usr/bin/brltty", ""); })
                                                   << "ttyS0" << "";
    }
    void hintsAtBrlttyOnlyWhereItClaimsTheAdapter()
    {
        QFETCH(Layout, layout);
        QFETCH(QString, device);
        QFETCH(QString, hint);
        MachineTree machine;
        layout(machine);
        const auto roots = machine.roots();
        const QString got = QString::fromStdString(torma::vanishHint(roots, roots.dev + "/" + device.toStdString()));
        // An empty expectation means that no hint at all may be given, so it is compared exactly;
        // contains would accept any text for it.
        if (hint.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(hint), qPrintable(got));
    }

    void describesWhatSysfsKnows()
    {
        // Two layouts go into the same tree, so one machine offers the ports of a PC and of a
        // Raspberry Pi. That is enough here, as describeTty looks at one name at a time and no
        // numbering is involved.
        MachineTree machine;
        machines::desktop(machine);
        machines::raspberryPi(machine, false);
        const auto roots = machine.roots();
        QCOMPARE(torma::describeTty(roots, "ttyS0").description(), std::string("built-in UART 16550"));
        QCOMPARE(torma::describeTty(roots, "ttyAMA0").description(), std::string("built-in UART PL011"));
        QCOMPARE(torma::describeTty(roots, "ttyS5").description(), std::string("8250 port with no UART behind it"));
        QCOMPARE(torma::describeTty(roots, "ttyUSB0").description(),
                 std::string("USB adapter 1a86:7523, USB Serial, driver ch341"));
        QCOMPARE(torma::describeTty(roots, "ttyACM0").description(),
                 std::string("USB adapter 2341:0043, Arduino (www.arduino.cc), serial 8573631343135171C0A1, driver cdc_acm"));
        QCOMPARE(torma::describeTty(roots, "tty1").kind, torma::TtyInfo::Kind::Other);
    }

    // The order of the rules, each naming COM1 as its own pseudo-terminal: whatever is opened
    // through the path that wins reads the bytes of that rule's pseudo-terminal alone.
    void takesFirstRuleThatNamesPort_data()
    {
        QTest::addColumn<QString>("variable"); // "", "set", "empty"
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("userNamesOtherPort");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("winner");
        QTest::newRow("all four: the environment") << "set" << true << false << true << true << "environment";
        QTest::newRow("empty variable counts as unset") << "empty" << true << false << true << true << "user";
        QTest::newRow("no variable: the user's file") << "" << true << false << true << true << "user";
        // The user's file exists but names just COM2. The rules are decided per port and not per
        // file, so the search for COM1 has to go on to the system's file.
        QTest::newRow("user's file names another port: the system's")
            << "" << false << true << true << true << "system";
        QTest::newRow("no user's file: the system's") << "" << false << false << true << true << "system";
        QTest::newRow("no file: automatic") << "" << false << false << false << true << "automatic";
        QTest::newRow("nothing names COM1") << "" << false << false << false << false << "";
    }
    void takesFirstRuleThatNamesPort()
    {
        QFETCH(QString, variable);
        QFETCH(bool, user);
        QFETCH(bool, userNamesOtherPort);
        QFETCH(bool, system);
        QFETCH(bool, automatic);
        QFETCH(QString, winner);

        // All four pseudo-terminals are created in every row, including those whose rule isn't in
        // force. They live until the end of the test, so the device behind the winning path is
        // still open on the other side when it is read.
        std::map<QString, std::unique_ptr<PseudoTerminal>> ptys;
        for (const char *rule : {"environment", "user", "system", "automatic"}) {
            ptys[rule] = std::make_unique<PseudoTerminal>();
            QVERIFY(ptys[rule]->valid());
        }
        MachineTree machine;
        if (automatic) {
            machines::laptop(machine);
            // Automatic numbering finds ports in the fixture's own dev folder, so its ttyUSB0
            // becomes a link to a real pseudo-terminal that can be opened and read.
            machine.link("dev/ttyUSB0", QString::fromStdString(ptys["automatic"]->path()));
        }
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString userFile = config.filePath("torma/ports");
        if (user || userNamesOtherPort)
            writeFile(userFile, QByteArray(userNamesOtherPort ? "COM2" : "COM1") + " = "
                                    + QByteArray::fromStdString(ptys["user"]->path()) + "\n");
        if (system)
            writeFile(machine.path("etc/torma/ports"),
                      "# site-wide\nCOM1 = " + QByteArray::fromStdString(ptys["system"]->path()) + "\n");
        if (variable == "set")
            ptys["environment"]->becomePort(1);
        else if (variable == "empty")
            qputenv("TORMA_COM1", "");

        const auto where = torma::PortRules(machine.roots()).locate(1);
        const std::map<QString, std::string> sources{{"environment", "TORMA_COM1"},
                                                     {"user", userFile.toStdString() + ":1"},
                                                     {"system", machine.roots().etc + "/torma/ports:2"},
                                                     {"automatic", "automatic"},
                                                     {"", ""}};
        QCOMPARE(where.source, sources.at(winner));
        if (winner.isEmpty()) {
            QVERIFY(where.path.empty());
            return;
        }
        // Each pseudo-terminal is sent the name of its own rule, so the word read through the
        // chosen path tells which device was opened. If the user's file wins, "user" must arrive;
        // a wrong device would answer with another name.
        for (const auto &[rule, pty] : ptys)
            QVERIFY(pty->send(rule.toUtf8() + "\n"));
        QCOMPARE(lineThrough(where.path), winner.toUtf8() + "\n");
    }

    void findsLostAdapterAgainByIdentity()
    {
        MachineTree machine;
        machines::laptop(machine);
        const auto roots = machine.roots();
        // This Location is taken once and used for the whole test, as the holder of an open port
        // would keep it. What changes is the machine, and relocate has to work out the present
        // path from the stored identity.
        const auto where = torma::PortRules(roots).locate(1);
        QCOMPARE(where.path, roots.dev + "/ttyUSB0");
        QCOMPARE(where.identity, roots.dev + "/serial/by-id/" + machines::kFtdi.byId.toStdString());
        QCOMPARE(torma::relocate(where), where.path);

        // Unplugged: no device, and its links go with it.
        machine.remove("dev/ttyUSB0");
        machine.remove("dev/serial/by-id/" + machines::kFtdi.byId);
        // With the link gone there is nothing to resolve, so relocate returns the identity path
        // itself. It doesn't exist, so opening it fails until the adapter is back, and it can't
        // lead to a different device that took over the name ttyUSB0.
        QCOMPARE(torma::relocate(where), where.identity);
        QVERIFY(::access(torma::relocate(where).c_str(), F_OK) != 0);

        // Back, as ttyUSB1 because ttyUSB0 was still held when it came.
        machine.usb("ttyUSB1", machines::kFtdi);
        QCOMPARE(torma::relocate(where), roots.dev + "/ttyUSB1");
    }

    void findsNamedPathAgainAsItWas_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("from TORMA_COM1") << "TORMA_COM1";
        QTest::newRow("from a ports file") << "/etc/torma/ports:3";
        QTest::newRow("a built-in UART") << "automatic";
    }
    void findsNamedPathAgainAsItWas()
    {
        QFETCH(QString, source);
        QTemporaryDir dir;
        const QString link = dir.filePath("com1");
        QVERIFY(QFile::link("/dev/null", link));
        // The third member, the identity, is left empty. Without one, relocate has nothing to
        // search by and returns the path unchanged, whichever source it came from. The link leads
        // to /dev/null, so a resolved path would show up as a difference.
        const torma::Location where{link.toStdString(), source.toStdString(), {}};
        QCOMPARE(torma::relocate(where), link.toStdString()); // not resolved: opening follows it afresh
    }

    // Through the library's entry points: a ports file line opens a link to a pseudo-terminal,
    // TORMA_COM3 wins over it, a bad line is named, and an unplug followed by the link now
    // pointing at another pseudo-terminal resumes the readings.
    void opensPortThatUserFileNames()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // The first is reached through the link that the ports file names, the second through
        // TORMA_COM3, and the third takes the first one's place behind the link after the unplug.
        // Different byte values tell them apart.
        PseudoTerminal first, second, third;
        QVERIFY(first.valid() && second.valid() && third.valid());
        const QString link = config.filePath("com3");
        QVERIFY(QFile::link(QString::fromStdString(first.path()), link));
        const QString file = config.filePath("torma/ports");
        writeFile(file, "COM3 /dev/ttyUSB7\nCOM3 = " + link.toUtf8() + "\n");

        // Has to start before OPENCOM, because the skipped line and the chosen rule are traced
        // while the port is looked up.
        StderrCapture trace;
        QVERIFY(OPENCOM("COM3:9600,N,8,1") != 0);
        // Both bytes go out in one send. nextByte waits for the first, and the plain READBYTE call
        // after it must then return the second.
        QVERIFY(first.send("\x2a\x2a"));
        QCOMPARE(nextByte(READBYTE), 0x2a);
        QCOMPARE(READBYTE(), 0x2a);
        const QByteArray traced = trace.text();
        QVERIFY2(traced.contains((file + ":1: skipped (no '=' after the port name): \"COM3 /dev/ttyUSB7\"").toUtf8()), traced);
        QVERIFY2(traced.contains(("COM3 is " + link + " (" + file + ":2)").toUtf8()), traced);

        // The port is opened again without CLOSECOM in between. The rules are consulted afresh at
        // each OPENCOM, so the variable takes effect at once, and after it is unset the next
        // OPENCOM returns to the link from the file.
        second.becomePort(3);
        QVERIFY(OPENCOM("COM3:9600,N,8,1") != 0);
        QVERIFY(second.send("\x07\x07"));
        QCOMPARE(nextByte(READBYTE), 0x07);
        QCOMPARE(READBYTE(), 0x07);

        qunsetenv("TORMA_COM3");
        QVERIFY(OPENCOM("COM3:9600,N,8,1") != 0);
        QVERIFY(first.send("\x10\x10"));
        QCOMPARE(nextByte(READBYTE), 0x10);
        QCOMPARE(READBYTE(), 0x10);

        // Closing the master side hangs up the port side, which is how an unplugged adapter looks
        // to the library. The link is then pointed at the third pseudo-terminal and no OPENCOM
        // follows, so the readings can resume only if the library follows the link again itself.
        first.closeMaster();
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(QString::fromStdString(third.path()), link));
        // The library looks for a lost device again by itself; bytes sent before it is back are
        // discarded with the rest of the old input, so keep sending until one arrives.
        QDeadlineTimer deadline(10000);
        int got = -1;
        while (got < 0 && !deadline.hasExpired()) {
            QVERIFY(third.send("\x55\x55"));
            got = nextByte(READBYTE, 200);
        }
        QCOMPARE(got, 0x55);
    }

    void tracesWhichRuleGaveDevice()
    {
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        // Makes the pseudo-terminal COM3 through TORMA_COM3, so the result doesn't depend on the
        // ports of the machine that runs the test.
        pty.becomePort(3);
        StderrCapture trace;
        QCOMPARE(torma::locate(3).path, pty.path());
        QCOMPARE(torma::locate(200).path, std::string()); // no machine numbers 200 ports
        const QByteArray traced = trace.text();
        QVERIFY2(traced.contains(QByteArray("TORMA: COM3 is ") + pty.path().c_str() + " (TORMA_COM3)"), traced);
        // The text is checked up to the semicolon alone; what the trace lists after it for the
        // other rules is left open.
        QVERIFY2(traced.contains("TORMA: COM200: no rule names a device (TORMA_COM200 unset; "), traced);
    }

private:
    // Lives as long as the test object and is deleted with its content afterwards. HOME points
    // here between tests, and relative paths in findsUserPortsFile_data are taken from here.
    QTemporaryDir m_home;
};

// Provides a main with a QCoreApplication instead of a GUI application, so the tests run without a
// display.
QTEST_GUILESS_MAIN(TestPorts)
#include "tst_ports.moc"
