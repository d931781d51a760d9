// torma-ports: its report over fixture machines, and the tool itself on pseudo-terminals.
#include "machinetree.h"
#include "portsreport.h"
#include "pty.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sstream>

#include <grp.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using Layout = void (*)(MachineTree &);
using ports::Access;
// Both types travel through the data tables as QVariant, which needs this declaration before
// addColumn and QFETCH can name them. Layout is a plain function pointer, so a row's lambda must
// capture nothing or it will not convert.
Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(Access)

namespace {

// What one process left behind. A run that did not start, took too long or crashed keeps the
// defaults, so callers compare the status first.
struct Run
{
    // No exit code of a normal run is negative, so -1 cannot pass for the 0 or 2 that the tests
    // expect.
    int status = -1;
    QString out, err;
};

// Found from the test binary's own folder and not from the working directory: a test in
// build/tests looks for build/bin/torma-ports.
QString builtTool()
{
    return QCoreApplication::applicationDirPath() + "/../bin/torma-ports";
}

// Runs the tool directly, or through another program when one is given: then the command line is
// program, `before`, the tool's path, `args`, as in "setpriv --reuid=nobody ...
// /tmp/x/torma-ports". `tool` can point at a copy when the built one is out of the other user's
// reach.
Run runTool(const QStringList &args, const QProcessEnvironment &env, const QString &program = {},
            const QStringList &before = {}, const QString &tool = builtTool())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program.isEmpty() ? tool : program, before + (program.isEmpty() ? QStringList{} : QStringList{tool}) + args);
    Run run;
    // waitForFinished is false for a failed start as well as after 30 seconds. The early return
    // leaves both texts empty, and QProcess kills a child that is still running when `p` goes out
    // of scope.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// The columns' padding as two spaces, so that checks need not know the widths.
QString unpadded(QString text)
{
    // Only runs of two or more spaces change, so single spaces inside a column stay and two spaces
    // always mark a boundary in the expected texts. Newlines are not matched, so table rows stay
    // apart. Static, so that the pattern is compiled once.
    static const QRegularExpression padding(" {2,}");
    return text.replace(padding, "  ");
}

// The table's line for `port` ("COM3  /tmp/...  from ..."), unpadded, or "".
QString lineFor(const QString &out, const QString &port)
{
    // The added space keeps a short name from matching a longer one: "COM1 " does not match the
    // row of COM12.
    for (const auto &line : out.split('\n'))
        if (line.startsWith(port + " "))
            return unpadded(line);
    // An empty string fails every later contains or endsWith check, so a row that is missing is
    // reported as a failure; the COM13 check relies on the emptiness itself.
    return {};
}

// The environment for a child process: the caller's own, without its TORMA_ variables, so that
// ports set up on the developer's machine cannot appear in the report. Tests add the variables
// they need afterwards.
QProcessEnvironment cleanEnvironment(const QString &config)
{
    auto env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries from `env` inside the loop does not
    // disturb the iteration.
    for (const auto &name : env.keys())
        if (name.startsWith("TORMA_"))
            env.remove(name);
    env.insert("XDG_CONFIG_HOME", config);
    return env;
}

} // namespace

// Qt Test calls each private slot by name; where a slot with the suffix _data exists, it fills a
// table first and the test then runs once for each row. Some tests call the ports functions in
// this process with made-up users and machines, the others start the built tool.
class TestTormaPorts : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, before all the tests. Those that call ports::report do so in this process, where
    // cleanEnvironment has no effect, so this process's own environment has to be neutral too.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        for (int n = 1; n <= 9; ++n)
            qunsetenv(("TORMA_COM" + std::to_string(n)).c_str());
    }

    void judgesAccessFromOwnerGroupAndMode_data()
    {
        // `groups` are those the running process has, `configured` those the system's accounts
        // give the user. They differ when somebody was added to a group after logging in.
        QTest::addColumn<uint>("owner");
        QTest::addColumn<uint>("group");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QList<uint>>("groups");
        QTest::addColumn<QList<uint>>("configured");
        QTest::addColumn<Access>("expected");
        // Group 20 plays the device's group in every row; 100 is an unrelated group, so that "not
        // a member" is not the same as "no groups at all".
        const QList<uint> dialout{20}, none{100}, both{100, 20};
        QTest::newRow("in group dialout") << 0u << 20u << 0660u << both << both << Access::Usable;
        QTest::newRow("not in the group") << 0u << 20u << 0660u << none << none << Access::NoPermission;
        // The process lacks group 20 but the accounts list it, so the mode would let the user in
        // after a new login. That is an answer of its own, because joining the group again would
        // not help.
        QTest::newRow("added to the group after this login") << 0u << 20u << 0660u << none << both
                                                             << Access::NoPermissionUntilLogin;
        // 0640 gives the group only read. A serial port needs reading and writing, so being a
        // member is not enough.
        QTest::newRow("group may only read") << 0u << 20u << 0640u << both << both << Access::NoPermission;
        QTest::newRow("open to all") << 0u << 20u << 0666u << none << none << Access::Usable;
        QTest::newRow("owner") << 1000u << 20u << 0600u << none << none << Access::Usable;
        // Only one class of permission bits counts, and the owner's comes first: uid 1000 owns the
        // device, so the 4 in 0460 decides, although the user is also in group 20, which has 6.
        QTest::newRow("owner without write, group with it") << 1000u << 20u << 0460u << dialout << dialout
                                                            << Access::NoPermission;
        // The same rule one step further: a member of group 20 gets the group's 4 from 0646 and
        // never reaches the 6 for others.
        QTest::newRow("member without write, others with it") << 0u << 20u << 0646u << dialout << dialout
                                                              << Access::NoPermission;
    }
    void judgesAccessFromOwnerGroupAndMode()
    {
        QFETCH(uint, owner);
        QFETCH(uint, group);
        QFETCH(uint, mode);
        QFETCH(QList<uint>, groups);
        QFETCH(QList<uint>, configured);
        QFETCH(Access, expected);
        ports::User user;
        // The rows with owner 1000 make this user the device's owner; those with owner 0 leave the
        // decision to the group and the others.
        user.uid = 1000;
        user.name = "alice";
        user.groups.assign(groups.begin(), groups.end());
        user.configuredGroups.assign(configured.begin(), configured.end());
        // The mode is passed with the file type in it, as stat gives it, so judgeAccess must look
        // at the permission bits alone.
        QCOMPARE(ports::judgeAccess(owner, group, S_IFCHR | mode, user), expected);
        // Each row is judged a second time as root. Groups and name stay as they were, so only the
        // uid can turn rows such as 0640 into Usable.
        user.uid = 0;
        QCOMPARE(ports::judgeAccess(owner, group, S_IFCHR | mode, user), Access::Usable);
    }

    // The report over fixture machines: what each line says, and the hints below the table.
    void reportsMachine_data()
    {
        // Each row builds a machine, then lists texts the report must hold and texts it must not.
        // The expected texts are written unpadded: two spaces stand for a column boundary,
        // whatever the real width.
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QStringList>("present"); // <dev> stands for the fixture's /dev
        QTest::addColumn<QStringList>("absent");

        // Numbers without a rule are still listed up to COM9, but not COM10. With nothing to warn
        // about, the heading "What takes ports away" must be missing as well.
        QTest::newRow("laptop with one FTDI adapter")
            << Layout(machines::laptop)
            << QStringList{"COM1  <dev>/ttyUSB0  automatic  USB adapter 0403:6001, FTDI, FT232R USB UART, serial "
                           "A50285BI, driver ftdi_sio  not a terminal",
                           "COM2  -  no rule names a device", "COM9  -  no rule names a device",
                           "ttyS0 to ttyS3: 8250 ports with no UART behind them"}
            << QStringList{"COM10", "What takes ports away"};
        // An empty file at usr/bin/brltty is enough to count as installed. The port is still there
        // in this row, so the table and the warning have to appear together.
        QTest::newRow("desktop with brltty and a CH340")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.write("usr/bin/brltty", "");
               })
            << QStringList{"COM1  <dev>/ttyS0  automatic  built-in UART 16550A",
                           "COM2  <dev>/ttyUSB0  automatic  USB adapter 1a86:7523, USB Serial, driver ch341",
                           "ttyS1 to ttyS31: 8250 ports",
                           "brltty is installed and a CH340 (1a86:7523) is plugged in"}
            << QStringList{"COM3  <dev>"};
        // With both the sysfs entry and the device node gone, no port is left to hang the hint on.
        // It must still name 1a86:7523, so it has to come from the USB adapter and not from a
        // ttyUSB entry.
        QTest::newRow("desktop after brltty took the CH340")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.write("usr/bin/brltty", "");
                   m.remove("sys/class/tty/ttyUSB0");
                   m.remove("dev/ttyUSB0");
               })
            << QStringList{"COM2  -  no rule names a device", "brltty is installed and a CH340 (1a86:7523)",
                           "sudo apt remove brltty"}
            << QStringList{"ttyUSB0"};
        // The counterpart of the two rows above: the adapter alone must not bring up the warning.
        QTest::newRow("CH340 without brltty")
            << Layout(machines::desktop) << QStringList{"COM2  <dev>/ttyUSB0"} << QStringList{"brltty"};
        // A port that carries the console gets no number, so the Arduino's ttyACM0 moves up to
        // COM1; in the next row, where ttyS0 is free, the same device is COM2.
        QTest::newRow("Raspberry Pi 4 with its console and a getty on ttyS0")
            << Layout([](MachineTree &m) { machines::raspberryPi(m, true); })
            << QStringList{"COM1  <dev>/ttyACM0  automatic  USB adapter 2341:0043",
                           "the pins (GPIO 14 TX, GPIO 15 RX): ttyS0, the mini-UART: the machine's console (below)",
                           "ttyS0: built-in UART 16550; it carries the kernel console; a login getty runs on it: "
                           "agetty (pid 612), so it is the machine's console, not a free port. To free it: sudo "
                           "raspi-config",
                           "a login console runs on ttyS0: agetty (pid 612). Fix: sudo systemctl disable --now "
                           "serial-getty@ttyS0.service"}
            << QStringList{"COM2  <dev>", "ModemManager", "<dev>/ttyAMA0"};
        // The PL011 exists here but leads to the Bluetooth chip, so it is explained below the
        // table and not numbered. The expected text spans a line break, which ties the pins' line
        // to the heading with the model's name.
        QTest::newRow("Raspberry Pi 4 as it comes: the mini-UART on the pins, the PL011 on Bluetooth")
            << Layout([](MachineTree &m) { machines::raspberryPi(m, false); })
            << QStringList{"COM1  <dev>/ttyS0  automatic  built-in UART 16550",
                           "COM2  <dev>/ttyACM0  automatic  USB adapter 2341:0043",
                           "Raspberry Pi 4 Model B Rev 1.4:\n  the pins (GPIO 14 TX, GPIO 15 RX): ttyS0, the mini-UART: "
                           "COM1. The mini-UART's baud rate follows the VPU's clock unless enable_uart=1 is in config.txt "
                           "on the boot partition (/boot/firmware/config.txt) (sudo raspi-config, Interface Options, "
                           "Serial Port: serial hardware Yes sets it); or give the pins the PL011 by moving Bluetooth: "
                           "dtoverlay=disable-bt (Bluetooth off) or dtoverlay=miniuart-bt (Bluetooth on the mini-UART) "
                           "there; reboot",
                           "ttyAMA0: built-in UART PL011; wired to the Raspberry Pi's Bluetooth chip, not to its pins. "
                           "To have it on the pins: dtoverlay=disable-bt (Bluetooth off) or dtoverlay=miniuart-bt in "
                           "config.txt"}
            << QStringList{"COM3  <dev>", "<dev>/ttyAMA0"};
        // The alias serial0 goes together with the port and its node, as it would otherwise point
        // at nothing. ttyAMA0 must not be offered for the pins in its place, as it still belongs
        // to Bluetooth.
        QTest::newRow("Raspberry Pi 4 with the mini-UART switched off")
            << Layout([](MachineTree &m) {
                   machines::raspberryPi(m, false);
                   for (const char *gone : {"sys/class/tty/ttyS0", "dev/ttyS0", "dev/serial0"})
                       m.remove(gone);
               })
            << QStringList{"COM1  <dev>/ttyACM0",
                           "the pins (GPIO 14 TX, GPIO 15 RX): no UART is switched on for them. To switch it on: add "
                           "enable_uart=1 to config.txt on the boot partition (/boot/firmware/config.txt), or sudo "
                           "raspi-config, Interface Options, Serial Port: serial hardware Yes (the mini-UART); or, for "
                           "the PL011, dtoverlay=disable-bt (Bluetooth off) or dtoverlay=miniuart-bt; reboot",
                           "ttyAMA0: built-in UART PL011; wired to the Raspberry Pi's Bluetooth chip"}
            << QStringList{"<dev>/ttyAMA0"};
        // The rule names the alias, so the table shows the link and its target. The line about the
        // pins must find its number by the device behind the link: ttyS0 is COM5 here, although it
        // would be COM1 by itself.
        QTest::newRow("Raspberry Pi 4: the pins' COM number whichever rule gives it")
            << Layout([](MachineTree &m) {
                   machines::raspberryPi(m, false);
                   m.write("etc/torma/ports", "COM1 = <dev>/ttyACM0\nCOM5 = <dev>/serial0\n");
               })
            << QStringList{"COM5  <dev>/serial0 -> <dev>/ttyS0", "ttyS0, the mini-UART: COM5."}
            << QStringList{"mini-UART: COM1"};
        // ttyS0 would be numbered COM1 automatically, but the file gives COM1 to ttyACM0. The pins
        // are then left without a usable number, and the report has to say so instead of claiming
        // COM1 for them.
        QTest::newRow("Raspberry Pi 4: the pins' automatic number taken by another rule")
            << Layout([](MachineTree &m) {
                   machines::raspberryPi(m, false);
                   m.write("etc/torma/ports", "COM1 = <dev>/ttyACM0\n");
               })
            << QStringList{"ttyS0, the mini-UART: numbered COM1, which another rule names otherwise (above)."}
            << QStringList{"mini-UART: COM1"};
        // The newline after COM1 proves that no advice follows on that line: the PL011 has no
        // clock that wanders, so enable_uart must not be mentioned.
        QTest::newRow("Raspberry Pi 4 with disable-bt: the PL011 on the pins")
            << Layout(machines::raspberryPi4WithoutBluetooth)
            << QStringList{"COM1  <dev>/ttyAMA0  automatic  built-in UART PL011",
                           "the pins (GPIO 14 TX, GPIO 15 RX): ttyAMA0, the PL011: COM1\n"}
            << QStringList{"COM2  <dev>", "enable_uart", "Bluetooth chip", "Not numbered"};
        // The pins come before the debug connector although both are PL011 ports: ttyAMA0 is COM1,
        // ttyAMA10 is COM2.
        QTest::newRow("Raspberry Pi 5 with uart0 on: COM1 on the pins, the debug connector COM2")
            << Layout([](MachineTree &m) { machines::raspberryPi5(m, "ttyAMA0", false); })
            << QStringList{"COM1  <dev>/ttyAMA0  automatic  built-in UART PL011",
                           "COM2  <dev>/ttyAMA10  automatic  built-in UART PL011",
                           "Raspberry Pi 5 Model B Rev 1.0:\n  the pins (GPIO 14 TX, GPIO 15 RX): ttyAMA0, RP1's UART0: COM1\n"
                           "  ttyAMA10, the 3-pin debug connector (UART): COM2\n"}
            << QStringList{"COM3  <dev>", "dtparam", "enable_uart", "mini-UART"};
        // The only UART present carries the console, so COM1 stays empty, and the pins get the
        // advice for this model (dtparam=uart0=on), not the enable_uart of the Pi 4.
        QTest::newRow("Raspberry Pi 5 as it comes: uart0 off, the console on the debug connector")
            << Layout([](MachineTree &m) { machines::raspberryPi5(m, {}, true); })
            << QStringList{"COM1  -  no rule names a device",
                           "the pins (GPIO 14 TX, GPIO 15 RX): their UART, RP1's UART0, is off. To switch it on: add "
                           "dtparam=uart0=on to config.txt on the boot partition (/boot/firmware/config.txt), or sudo "
                           "raspi-config, Interface Options, Serial Port: serial hardware Yes; reboot",
                           "ttyAMA10, the 3-pin debug connector (UART): the machine's console (below)",
                           "ttyAMA10: built-in UART PL011; it carries the kernel console; a login getty runs on it"}
            << QStringList{"COM1  <dev>", "enable_uart"};
        // raspi-config is suggested only where its binary exists; without it the advice goes from
        // config.txt straight to the reboot. The console is off here, so the debug connector
        // becomes an ordinary port, COM1.
        QTest::newRow("Raspberry Pi 5 with uart0 off, without raspi-config")
            << Layout([](MachineTree &m) {
                   machines::raspberryPi5(m, {}, false);
                   m.remove("usr/bin/raspi-config");
               })
            << QStringList{"COM1  <dev>/ttyAMA10",
                           "their UART, RP1's UART0, is off. To switch it on: add dtparam=uart0=on to config.txt on "
                           "the boot partition (/boot/firmware/config.txt); reboot",
                           "ttyAMA10, the 3-pin debug connector (UART): COM1"}
            << QStringList{"raspi-config"};
        // A kernel console without a getty also takes the port out of the numbering. The way to
        // free it depends on the machine: here cmdline.txt, neither GRUB nor raspi-config.
        QTest::newRow("Debian on a Pi with its console on the pins' ttyS1")
            << Layout([](MachineTree &m) { machines::raspberryPiDebian(m, "serial1", true); })
            << QStringList{"COM1  <dev>/ttyAMA0  automatic  built-in UART PL011",
                           "ttyS1: built-in UART 16550A; it carries the kernel console, so it is the machine's console, "
                           "not a free port. To free it: remove console=ttyS1 (or console=serial0,...) from the kernel "
                           "command line in cmdline.txt on the boot partition (/boot/firmware/cmdline.txt on Debian's "
                           "images), reboot",
                           "Raspberry Pi 3 Model B Rev 1.2:\n  the pins (GPIO 14 TX, GPIO 15 RX): ttyS1, the mini-UART: the "
                           "machine's console (below). The mini-UART's baud rate follows the VPU's clock unless "
                           "enable_uart=1 is in config.txt"}
            << QStringList{"COM2  <dev>", "GRUB", "update-grub", "raspi-config"};
        // With ttyS0 in use, the CH340 becomes COM1; it is COM2 on the same desktop without a
        // console. Two things hold the port, so the advice has two parts: the kernel's console=
        // argument and the getty's service.
        QTest::newRow("PC with a getty on its serial console")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.kernelConsole("tty0 ttyS0");
                   // The terminal's name stands between the baud rate and the terminal type, so it
                   // has to be recognised among the arguments and not by a fixed place at the end.
                   m.process(700, "agetty", {"/sbin/agetty", "--keep-baud", "115200", "ttyS0", "vt220"});
               })
            << QStringList{"COM1  <dev>/ttyUSB0",
                           "To free it: remove console=ttyS0 from GRUB_CMDLINE_LINUX in /etc/default/grub, sudo "
                           "update-grub, reboot; sudo systemctl disable --now serial-getty@ttyS0.service"}
            << QStringList{"raspi-config"};
        // The warning needs both the running process and a CDC-ACM device; the next row has the
        // process alone, with an FTDI adapter, and must stay silent.
        QTest::newRow("ModemManager with an Arduino")
            << Layout([](MachineTree &m) {
                   machines::raspberryPi(m, false);
                   m.process(455, "ModemManager", {"/usr/sbin/ModemManager"});
               })
            << QStringList{"COM2  <dev>/ttyACM0",
                           "ModemManager is running and ttyACM0 is a CDC-ACM device: it probes such devices"}
            << QStringList{"the machine's console"};
        QTest::newRow("ModemManager without a CDC-ACM device")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.process(455, "ModemManager", {"/usr/sbin/ModemManager"});
               })
            << QStringList{"COM1  <dev>/ttyUSB0"} << QStringList{"ModemManager"};
        // No files at all: the report must still print its table and say that the system's ports
        // file is missing, without any of the optional sections.
        QTest::newRow("nothing at all")
            << Layout([](MachineTree &) {}) << QStringList{"COM1  -  no rule names a device", "system <etc>/torma/ports: missing"}
            << QStringList{"Not numbered", "What takes ports away"};
        QTest::newRow("system ports file with a bad line")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.write("etc/torma/ports", "COM2 = <dev>/ttyUSB0\nCOM12=relative\nCOM3 = /nonexistent\n");
               })
            << QStringList{"COM2  <dev>/ttyUSB0  from <etc>/torma/ports:1  USB adapter 0403:6001",
                           "COM3  /nonexistent  from <etc>/torma/ports:3  -  no such device",
                           "system <etc>/torma/ports: 2 ports named, 1 line skipped",
                           "<etc>/torma/ports:2: skipped (the path is not absolute): \"COM12=relative\""}
            << QStringList{"\nCOM12 "};
        // The first line is valid and the rest is a comment of 1,048,576 characters, which takes
        // the file past the limit. COM2 must stay empty: a file that is too large is refused as a
        // whole, not read up to the limit.
        QTest::newRow("system ports file beyond 1 MiB")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.write("etc/torma/ports", "COM2 = <dev>/ttyUSB0\n" + QString(1024 * 1024, '#'));
               })
            << QStringList{"COM2  -  no rule names a device",
                           "system <etc>/torma/ports: not read: larger than 1 MiB, not a ports file"}
            << QStringList{"COM2  <dev>/ttyUSB0"};
        // A file name may hold a newline; the table line must not end there and make a row up.
        QTest::newRow("a link to a name with a newline")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.write("dev/x\nCOM2  ttyS1  automatic  built-in UART 16550A  usable", {});
                   m.link("dev/com3", "x\nCOM2  ttyS1  automatic  built-in UART 16550A  usable");
                   m.write("etc/torma/ports", "COM3 = <dev>/com3\n");
               })
            << QStringList{"COM2  -  no rule names a device",
                           "COM3  <dev>/com3 -> <dev>/x\\nCOM2  ttyS1  automatic  built-in UART 16550A  usable  "
                           "from <etc>/torma/ports:1  plain file  not a terminal"}
            << QStringList{"\nCOM2  ttyS1"};
        // An escape sequence from a process name could clear the reader's screen, and a newline
        // could begin a line of its own. Both must be printed spelled out, in the table's notes
        // and in the hints alike.
        QTest::newRow("control characters in names from sysfs and /proc")
            << Layout([](MachineTree &m) {
                   machines::desktop(m);
                   m.kernelConsole("tty0 ttyS0");
                   // The process's name and its arguments differ on purpose: the report shows the
                   // name, while ttyS0 is found in the arguments.
                   m.process(700, "x\x1b[2J\ngetty", {"/sbin/agetty", "ttyS0"});
               })
            << QStringList{"a login getty runs on it: x\\x1b[2J\\ngetty (pid 700), so it is the machine's console",
                           "a login console runs on ttyS0: x\\x1b[2J\\ngetty (pid 700). Fix:"}
            << QStringList{"\x1b", "\ngetty"};
        // A link that points at itself gives ELOOP, and a path below a regular file gives ENOTDIR.
        // Neither means that the device is missing, so "no such device" would mislead here.
        QTest::newRow("stat errors by their errno")
            << Layout([](MachineTree &m) {
                   machines::laptop(m);
                   m.link("dev/loop", "loop");
                   m.write("etc/torma/ports", "COM4 = <dev>/loop\nCOM5 = <etc>/torma/ports/x\n");
               })
            << QStringList{"COM4  <dev>/loop  from <etc>/torma/ports:1  -  cannot look at it: Too many levels of "
                           "symbolic links (ELOOP)",
                           "COM5  <etc>/torma/ports/x  from <etc>/torma/ports:2  -  cannot look at it: Not a "
                           "directory (ENOTDIR)"}
            << QStringList{"no such device"};
    }
    // Builds the row's machine, puts its real paths into the placeholders, reports on it in this
    // process and searches the text. Root is the user, so the fixture files' modes have no say in
    // the result.
    void reportsMachine()
    {
        QFETCH(Layout, layout);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        MachineTree machine;
        layout(machine);
        const auto roots = machine.roots();
        // The fixture's folders are known only once the machine exists, so the rows carry
        // placeholders. `text` is a copy because replace changes it in place; unpadding it gives
        // both sides of the comparison the same spacing.
        const auto fill = [&](QString text) {
            return unpadded(text.replace("<dev>", QString::fromStdString(roots.dev))
                                .replace("<etc>", QString::fromStdString(roots.etc)));
        };
        // Fixture text may name the fixture's own folders.
        if (QFile::exists(machine.path("etc/torma/ports"))) {
            // The file is read and written back before PortRules is made, so that the rules see
            // real paths and not <dev>.
            QFile f(machine.path("etc/torma/ports"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            machine.write("etc/torma/ports", fill(QString::fromUtf8(f.readAll())));
        }
        torma::PortRules rules(roots);
        ports::User user;
        user.uid = 0;
        user.name = "root";
        std::ostringstream out;
        ports::report(out, rules, user, {});
        const QString text = unpadded(QString::fromStdString(out.str()));
        // On failure the whole report is printed, since a missing text alone does not tell what
        // was written in its place.
        for (const auto &p : present)
            QVERIFY2(text.contains(fill(p)), qPrintable(fill(p) + "\n--- not in ---\n" + text));
        for (const auto &a : absent)
            QVERIFY2(!text.contains(fill(a)), qPrintable(fill(a) + "\n--- in ---\n" + text));
    }

    // Who holds a port, from the descriptors /proc shows and from /proc/locks, which names the
    // lock holders of every user; where /proc hides descriptors and no lock names a holder, the
    // port may be held.
    void namesEveryHolderItCanSee_data()
    {
        QTest::addColumn<QStringList>("processes"); // "pid command descriptors": shown, hidden, or holding the port
        QTest::addColumn<QString>("locks");         // /proc/locks; <port> the port's device and inode
        QTest::addColumn<QString>("access");
        // The shape of a line in /proc/locks: number, kind, mode, pid, then the file as device and
        // inode. %1 becomes the pid here; <port> is filled in by the test, once the terminal
        // exists.
        const QString flock = "1: FLOCK  ADVISORY  WRITE %1 <port> 0 EOF\n";
        // The lock gives only the pid; the command's name has to come from the process's own
        // entry, which is readable even though its descriptors are not.
        QTest::newRow("a flock of a process whose descriptors are hidden")
            << QStringList{"4242 frequenz hidden"} << flock.arg(4242) << "held by another program: frequenz (pid 4242)";
        QTest::newRow("a flock of a process /proc does not list")
            << QStringList{} << flock.arg(4243) << "held by another program: pid 4243";
        // A lock of this kind belongs to an open file and not to a process, so the kernel lists
        // -1. The port is certainly held, but the report can only name the lock.
        QTest::newRow("a lock that names no pid")
            << QStringList{} << "1: OFDLCK ADVISORY  WRITE -1 <port> 0 EOF\n"
            << "held by another program: a program whose OFDLCK lock /proc/locks lists without its pid";
        // Both sources find pid 4242, so they have to be merged by pid or the program would appear
        // twice.
        QTest::newRow("a holder by its descriptor and its lock, named once")
            << QStringList{"4242 frequenz holding"} << flock.arg(4242) << "held by another program: frequenz (pid 4242)";
        QTest::newRow("a holder by its descriptor, another by its lock")
            << QStringList{"4242 frequenz holding", "4250 minicom hidden"}
            << "1: POSIX  ADVISORY  WRITE 4250 <port> 0 EOF\n"
            << "held by another program: frequenz (pid 4242), minicom (pid 4250)";
        // The arrow marks a request that is still blocked. Its pid wants the port but does not
        // have it, so only 4242 is named.
        QTest::newRow("a process waiting for the lock is no holder")
            << QStringList{"4242 frequenz hidden", "4244 frequenz shown"}
            << flock.arg(4242) + "1: -> FLOCK  ADVISORY  WRITE 4244 <port> 0 EOF\n"
            << "held by another program: frequenz (pid 4242)";
        // A match needs both device and inode: the first line differs in the inode, the second in
        // the device's major number. The third line breaks off early and must be passed over
        // without harm to the result.
        QTest::newRow("locks on other files, a line not understood")
            << QStringList{"4242 frequenz shown"}
            << "1: FLOCK  ADVISORY  WRITE 4242 <other inode> 0 EOF\n2: FLOCK  ADVISORY  WRITE 4242 <other device> 0 EOF\n"
               "3: FLOCK\n"
            << "usable";
        // Only a process whose descriptors cannot be listed counts as hidden, so two processes
        // give "1 process". No proc/locks is written for this row.
        QTest::newRow("descriptors hidden, no lock: may be held")
            << QStringList{"5000 minicom hidden", "5001 bash shown"} << QString()
            << "may be held by a program /proc does not show you (it hides the open files of 1 process; sudo "
               "torma-ports sees them), else usable";
    }
    // A real pseudo-terminal supplies a device and inode that stat confirms, while the processes
    // and locks come from the fixture. That lets the rows describe holders that do not exist on
    // the machine running the test.
    void namesEveryHolderItCanSee()
    {
        QFETCH(QStringList, processes);
        QFETCH(QString, locks);
        QFETCH(QString, access);
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        struct stat st{};
        QCOMPARE(stat(pty.path().c_str(), &st), 0);
        // The kernel prints the device numbers in hexadecimal with at least two digits and the
        // inode in decimal: major 0, minor 24, inode 5 becomes "00:18:5".
        const auto id = [](unsigned major, unsigned minor, unsigned long long inode) {
            return QString::asprintf("%02x:%02x:%llu", major, minor, inode);
        };
        const unsigned long long inode = st.st_ino;
        // st_dev is the file system that holds the node, which is what /proc/locks shows; st_rdev,
        // the terminal's own number, would match no line.
        locks.replace("<port>", id(major(st.st_dev), minor(st.st_dev), inode))
            .replace("<other inode>", id(major(st.st_dev), minor(st.st_dev), inode + 1))
            .replace("<other device>", id(major(st.st_dev) + 1, minor(st.st_dev), inode));

        MachineTree machine;
        for (const auto &process : processes) {
            const QStringList parts = process.split(' ');
            const int pid = parts[0].toInt();
            machine.process(pid, parts[1], {parts[1]});
            const QString fd = "proc/" + parts[0] + "/fd";
            if (parts[2] == "hidden") {
                // A plain file in place of the folder makes the listing fail for root too. Taking
                // the permissions away would not, since root passes over them.
                QVERIFY(QDir(machine.path(fd)).removeRecursively());
                machine.write(fd, {}); // a listing that fails, as another user's does
            } else if (parts[2] == "holding") {
                // The kernel shows each open descriptor as a link named by its number, so a link
                // to the terminal's path is all it takes to look like a holder.
                machine.link(fd + "/3", QString::fromStdString(pty.path()));
            }
        }
        if (!locks.isEmpty())
            machine.write("proc/locks", locks);
        machine.write("etc/torma/ports", "COM1 = " + QString::fromStdString(pty.path()) + "\n");

        torma::PortRules rules(machine.roots());
        ports::User user;
        // Root may open any device, so the last column speaks of holders and never of missing
        // permission.
        user.uid = 0;
        user.name = "root";
        std::ostringstream out;
        ports::report(out, rules, user, {});
        const QString com1 = lineFor(QString::fromStdString(out.str()), "COM1");
        // endsWith also catches a holder too many, and the two spaces make sure that the text
        // fills the last column from its start.
        QVERIFY2(com1.endsWith("pseudo-terminal  " + access), qPrintable(com1));
    }

    void advisesWhatHelpsWithoutPermission_data()
    {
        QTest::addColumn<uint>("gid");
        QTest::addColumn<QString>("group");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QString>("expected");
        // arg replaces both places marked %1, so the group that is named and the group to join are
        // always the same.
        const QString join = "the device belongs to group %1; sudo usermod -aG %1 alice, then log out and in again";
        const QString udev = "ask the administrator for a udev rule that gives it to group dialout with mode 0660";
        QTest::newRow("dialout") << 20u << "dialout" << 0660u << join.arg("dialout");
        QTest::newRow("uucp") << 14u << "uucp" << 0660u << join.arg("uucp");
        // Groups from 1000 upwards are ordinary ones that a user may be added to, like dialout and
        // uucp, which have lower numbers.
        QTest::newRow("an ordinary group") << 1001u << "lab" << 0660u << join.arg("lab");
        // The group could open the device, but membership of root would give far more than a
        // serial port, so the advice is a udev rule.
        QTest::newRow("root") << 0u << "root" << 0660u << "the device belongs to group root, a system group; " + udev;
        QTest::newRow("root, owner only") << 0u << "root" << 0600u << "the device is open only to its owner; " + udev;
        // 0620 lets the group write but not read. Joining would not open the port, so the device
        // counts as open to its owner only, whatever the group is.
        QTest::newRow("tty") << 5u << "tty" << 0620u << "the device is open only to its owner; " + udev;
        QTest::newRow("tty, read and write") << 5u << "tty" << 0660u << "the device belongs to group tty, a system group; " + udev;
        // Even dialout is no help with 0640, so the mode has to be looked at before the group's
        // name.
        QTest::newRow("dialout may only read") << 20u << "dialout" << 0640u << "the device is open only to its owner; " + udev;
    }
    void advisesWhatHelpsWithoutPermission()
    {
        QFETCH(uint, gid);
        QFETCH(QString, group);
        QFETCH(uint, mode);
        QFETCH(QString, expected);
        const QString advice = QString::fromStdString(ports::permissionAdvice(gid, group.toStdString(), S_IFCHR | mode, "alice"));
        // Only the beginning is compared, so the advice may go on after it.
        QVERIFY2(advice.startsWith(expected), qPrintable(advice));
        // Applies to the rows for root and tty: no wording, not even later in the text, may
        // suggest joining a system group.
        if (group != "dialout" && group != "uucp" && gid < 1000)
            QVERIFY2(!advice.contains("usermod"), qPrintable(advice));
    }

    void answersHelpAndUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("--help") << QStringList{"--help"} << 0;
        QTest::newRow("-h") << QStringList{"-h"} << 0;
        QTest::newRow("unknown option") << QStringList{"--all"} << 2;
        QTest::newRow("an argument") << QStringList{"COM1"} << 2;
        // The first unknown option settles it: a later --help does not turn the error into a
        // success.
        QTest::newRow("help after an unknown option") << QStringList{"-x", "--help"} << 2;
    }
    void answersHelpAndUsageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        const Run run = runTool(args, cleanEnvironment(m_config.path()));
        QCOMPARE(run.status, status);
        if (status == 0) {
            // These are what the help has to mention: the variables and the file that rules come
            // from, the promise not to open ports, and the exit status.
            for (const char *word : {"Usage: torma-ports", "--help", "TORMA_COM<n>", "XDG_CONFIG_HOME", "HOME",
                                     "/etc/torma/ports", "never opens a port", "Exit status"})
                QVERIFY2(run.out.contains(word), word);
            QVERIFY(run.err.isEmpty());
        } else {
            // Help goes to standard output and errors to standard error, never both, so that a
            // script reading the output does not take a usage text for a report.
            QVERIFY(run.out.isEmpty());
            QVERIFY(run.err.contains("Usage: torma-ports"));
        }
    }

    // Each rule on real pseudo-terminals, one held by this test, and the tool leaves every one
    // as it was: it opens none of them.
    void showsEachPortAndOpensNone()
    {
        // One terminal for each way of being named: through the user's file, through a variable,
        // by a number above 9, and one that this test keeps open.
        PseudoTerminal fromFile, fromVariable, high, held;
        QVERIFY(fromFile.valid() && fromVariable.valid() && high.valid() && held.valid());
        QTemporaryDir config;
        const QString link = config.filePath("com3");
        QVERIFY(QFile::link(QString::fromStdString(fromFile.path()), link));
        const QString plain = config.filePath("notes.txt");
        QFile(plain).open(QIODevice::WriteOnly);
        const QString file = config.filePath("torma/ports");
        QVERIFY(QDir().mkpath(config.filePath("torma")));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The order matters, as the checks below quote line numbers: the bad line is 1 and the
        // valid COM3 is 2. The path for COM6 is never created.
        f.write("COM3 " + link.toUtf8() + "\n"             // bad: no '='
                "COM3 = " + link.toUtf8() + "\n"
                "COM4 = /dev/null\n"                       // TORMA_COM4 wins
                "COM5 = " + plain.toUtf8() + "\n"
                "COM6 = " + config.filePath("gone").toUtf8() + "\n");
        // Closing writes out what QFile still buffers; the tool could otherwise read an incomplete
        // file.
        f.close();

        // Opened before the watch is set, so that this open is not counted as the tool's. O_NOCTTY
        // keeps the terminal from becoming this process's controlling one.
        const int heldFd = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(heldFd >= 0);
        // Settings of our own that the tool must leave alone (the master shares them).
        termios before{};
        QCOMPARE(tcgetattr(fromFile.master(), &before), 0);
        cfsetospeed(&before, B1200);
        before.c_lflag &= ~tcflag_t(ECHO);
        QCOMPARE(tcsetattr(fromFile.master(), TCSANOW, &before), 0);
        // Read back, so that the later comparison is with what the kernel really kept and not with
        // what was asked for.
        QCOMPARE(tcgetattr(fromFile.master(), &before), 0);

        // Non-blocking, since the expected outcome is that there is nothing to read, and a
        // blocking read would then wait for ever.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // The watch reports an open by anybody, this test included, so nothing here may open these
        // terminals until the events have been read. Looking at them with stat or setting up links
        // does not count.
        for (const auto *pty : {&fromFile, &fromVariable, &high, &held})
            QVERIFY(inotify_add_watch(watch, pty->path().c_str(), IN_OPEN) >= 0);

        auto env = cleanEnvironment(config.path());
        env.insert("TORMA_COM4", QString::fromStdString(fromVariable.path()));
        env.insert("TORMA_COM7", QString::fromStdString(held.path()));
        env.insert("TORMA_COM12", QString::fromStdString(high.path()));
        env.insert("TORMA_COM13", "");
        // A relative name of a pseudo-terminal, from the tool's own folder: TORMA refuses it.
        env.insert("TORMA_COM8", QDir(QCoreApplication::applicationDirPath()).relativeFilePath(
                                     QString::fromStdString(high.path())));
        // `heldFd` has to stay open until the tool is done, or COM7 would have no holder to show.
        const Run run = runTool({}, env);
        ::close(heldFd);
        QCOMPARE(run.status, 0);

        char events[4096];
        // An empty queue is an error with EAGAIN, while a single open would give a positive
        // length. errno is looked at straight away, before another call can change it.
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1)); // nothing opened any of them
        QCOMPARE(errno, EAGAIN);
        ::close(watch);
        termios after{};
        QCOMPARE(tcgetattr(fromFile.master(), &after), 0);
        QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
        QCOMPARE(after.c_lflag, before.c_lflag);

        const QString com3 = lineFor(run.out, "COM3");
        QVERIFY2(com3.contains(link + " -> " + QString::fromStdString(fromFile.path())), qPrintable(run.out));
        QVERIFY2(com3.contains("from " + file + ":2"), qPrintable(com3));
        // Root sees every process's descriptors; another user is told what /proc hides.
        QVERIFY2(com3.contains("pseudo-terminal")
                     && (geteuid() == 0 ? com3.endsWith("  usable") : com3.contains("  may be held by a program /proc does not show you")),
                 qPrintable(com3));
        // The space after the path keeps /dev/pts/1 from matching /dev/pts/12. The file gives COM4
        // to /dev/null, so finding the terminal here shows that the variable comes first.
        const QString com4 = lineFor(run.out, "COM4");
        QVERIFY2(com4.contains(QString::fromStdString(fromVariable.path()) + " ") && com4.contains("from TORMA_COM4"),
                 qPrintable(com4));
        QVERIFY2(lineFor(run.out, "COM5").contains("plain file  not a terminal"), qPrintable(run.out));
        QVERIFY2(lineFor(run.out, "COM6").endsWith("no such device"), qPrintable(run.out));
        const QString com7 = lineFor(run.out, "COM7");
        QVERIFY2(com7.contains("held by another program: tst_tormaports (pid " + QString::number(getpid()) + ")"),
                 qPrintable(com7));
        QVERIFY2(lineFor(run.out, "COM12").contains("from TORMA_COM12"), qPrintable(run.out));
        QVERIFY2(lineFor(run.out, "COM13").isEmpty(), qPrintable(run.out)); // empty counts as unset
        const QString com8 = lineFor(run.out, "COM8");
        QVERIFY2(com8.contains("from TORMA_COM8") && com8.endsWith("refused: not an absolute path"), qPrintable(com8));
        QVERIFY2(run.out.contains(file + ":1: skipped (no '=' after the port name)"), qPrintable(run.out));
    }

    // A user without access is told the device's group and how to join it, or to ask for a udev
    // rule where the group is root's; a path the user may not look at is named so. That needs a second
    // user and a device given to a group that user is not in: only root can set that up.
    void namesGroupOfDeviceUserCannotOpen()
    {
        if (geteuid() != 0)
            QSKIP("needs root to give a pseudo-terminal to group dialout and run the tool as nobody");
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (setpriv.isEmpty())
            QSKIP("needs setpriv (util-linux) to run the tool as nobody");
        // busybox's setpriv has no --reuid: only util-linux's can run the tool as nobody.
        QProcess help;
        help.start(setpriv, {"--help"});
        if (!help.waitForFinished(10000) || !(help.readAllStandardOutput() + help.readAllStandardError()).contains("--reuid"))
            QSKIP(qPrintable(setpriv + " has no --reuid (busybox's?); needs util-linux's setpriv to run the tool as nobody"));
        const group *dialout = getgrnam("dialout");
        if (!dialout)
            QSKIP("this machine has no group dialout");
        // A copy that nobody can reach, wherever the build folder is.
        QTemporaryDir reachable;
        QVERIFY(reachable.isValid());
        const QString tool = reachable.filePath("torma-ports");
        QVERIFY(QFile::copy(builtTool(), tool));
        QCOMPARE(chmod(reachable.path().toLocal8Bit().constData(), 0755), 0);
        // To reach the copy, nobody needs the execute bit for others on every folder above it: for
        // /tmp/x that is /tmp, after which the loop ends at the root.
        for (QString dir = QFileInfo(reachable.path()).path(); dir != "/"; dir = QFileInfo(dir).path())
            if (!(QFileInfo(dir).permissions() & QFile::ExeOther))
                QSKIP("the temporary folder is closed to other users");
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        // Root owns it and group dialout may read and write, so nobody, without any group, gets no
        // access. This is the usual state of a serial device.
        QCOMPARE(chown(pty.path().c_str(), 0, dialout->gr_gid), 0);
        QCOMPARE(chmod(pty.path().c_str(), 0660), 0);

        // Held by this test, which runs as root: nobody cannot read its descriptors, but its
        // flock is in /proc/locks, as TORMA's is.
        PseudoTerminal locked;
        QVERIFY(locked.valid());
        // Open to all, so that the row shows the holder and not a missing permission.
        QCOMPARE(chmod(locked.path().c_str(), 0666), 0);
        const int lockedFd = ::open(locked.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(lockedFd >= 0);
        // LOCK_NB makes an unexpected other lock fail the test at once instead of blocking it.
        QCOMPARE(flock(lockedFd, LOCK_EX | LOCK_NB), 0);
        // Open to all and held by no one that nobody could see: nobody is told what /proc hides.
        PseudoTerminal open;
        QVERIFY(open.valid());
        QCOMPARE(chmod(open.path().c_str(), 0666), 0);

        PseudoTerminal rootOnly;
        QVERIFY(rootOnly.valid());
        QCOMPARE(chown(rootOnly.path().c_str(), 0, 0), 0);
        QCOMPARE(chmod(rootOnly.path().c_str(), 0660), 0);
        // A path that nobody may look at: below a folder open to root alone.
        QTemporaryDir closed;
        QVERIFY(closed.isValid());
        QCOMPARE(chmod(closed.path().toLocal8Bit().constData(), 0700), 0);
        // The link leads to a terminal that exists, but finding it means passing through the
        // closed folder, so the lookup itself fails with EACCES.
        QVERIFY(QFile::link(QString::fromStdString(pty.path()), closed.filePath("com5")));

        // Neither the configuration folder nor HOME exists, so no ports file of a user plays a
        // part and the numbers come from the variables below.
        auto env = cleanEnvironment("/nonexistent");
        env.insert("HOME", "/nonexistent");
        env.insert("TORMA_COM2", QString::fromStdString(pty.path()));
        env.insert("TORMA_COM4", QString::fromStdString(rootOnly.path()));
        env.insert("TORMA_COM5", closed.filePath("com5"));
        env.insert("TORMA_COM6", QString::fromStdString(locked.path()));
        env.insert("TORMA_COM7", QString::fromStdString(open.path()));
        // setpriv changes user and group, drops the extra groups and then becomes the tool, so
        // root's own memberships cannot give access. The lock is still held at this point; closing
        // `lockedFd` afterwards releases it.
        const Run run = runTool({}, env, setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups"}, tool);
        ::close(lockedFd);
        QCOMPARE(run.status, 0);
        QVERIFY2(lineFor(run.out, "COM6").endsWith("held by another program: tst_tormaports (pid " + QString::number(getpid()) + ")"),
                 qPrintable(run.out));
        // The text ends where a number follows, because how many processes are hidden from nobody
        // differs from machine to machine.
        QVERIFY2(lineFor(run.out, "COM7").contains("pseudo-terminal  may be held by a program /proc does not show you (it "
                                                   "hides the open files of "),
                 qPrintable(run.out));
        const QString com2 = lineFor(run.out, "COM2");
        // The failure message includes the error output, since setpriv writes its own complaints
        // there.
        QVERIFY2(com2.contains("no permission: the device belongs to group dialout; sudo usermod -aG dialout nobody, "
                               "then log out and in again"),
                 qPrintable(run.out + run.err));
        const QString com4 = lineFor(run.out, "COM4");
        QVERIFY2(com4.contains("no permission: the device belongs to group root, a system group; ask the administrator "
                               "for a udev rule that gives it to group dialout"),
                 qPrintable(run.out));
        QVERIFY2(!run.out.contains("usermod -aG root"), qPrintable(run.out));
        QVERIFY2(lineFor(run.out, "COM5").endsWith("cannot look at it: Permission denied (EACCES)"), qPrintable(run.out));
    }

private:
    // Stays empty, so that the configuration folder given to the tests exists but names no ports.
    // It is removed together with the test object.
    QTemporaryDir m_config;
};

// Creates a QCoreApplication, which applicationDirPath needs, without asking for a display.
QTEST_GUILESS_MAIN(TestTormaPorts)
#include "tst_tormaports.moc"
