// A small machine in a temporary folder: files and symbolic links shaped like /sys/class/tty,
// /sys/devices, /sys/bus/usb/devices, /dev, /dev/serial/by-path, /dev/serial/by-id and /proc,
// for the port numbering and torma-ports to look at instead of the real ones.
#pragma once

#include "ports/portscan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

class MachineTree
{
public:
    struct Usb
    {
        QString socket;       // the USB device's sysfs name, "1-2" or "1-10.3"
        QString vendor, product, manufacturer, name, serial;
        QString driver;       // "ftdi_sio", "ch341", "cdc_acm"
        QString byId;         // its /dev/serial/by-id name; empty: none
    };

    MachineTree() { QVERIFY(m_dir.isValid()); }

    torma::Roots roots() const
    {
        const std::string root = m_dir.path().toStdString();
        return {root + "/sys", root + "/dev", root + "/proc", root + "/etc", root + "/usr"};
    }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // A UART of the serial core; type 0 is a phantom 8250 port.
    void uart(const QString &name, int type, const QString &platform = "serial8250")
    {
        const QString device = "sys/devices/platform/" + platform;
        const QString tty = device + "/tty/" + name;
        write(tty + "/type", QString::number(type));
        link(tty + "/device", path(device));
        link(device + "/driver", path("sys/bus/platform/drivers/" + platform));
        classLink(name, tty);
        node(name);
    }

    // A USB serial adapter (ttyUSB<n>, through usb-serial) or board (ttyACM<n>, CDC-ACM).
    void usb(const QString &name, const Usb &u)
    {
        const QString device = "sys/devices/pci0000:00/0000:00:14.0/usb1/" + u.socket;
        write(device + "/idVendor", u.vendor);
        write(device + "/idProduct", u.product);
        if (!u.manufacturer.isEmpty())
            write(device + "/manufacturer", u.manufacturer);
        if (!u.name.isEmpty())
            write(device + "/product", u.name);
        if (!u.serial.isEmpty())
            write(device + "/serial", u.serial);
        link("sys/bus/usb/devices/" + u.socket, path(device));
        const QString interface = device + "/" + u.socket + ":1.0";
        QString tty;
        if (name.startsWith("ttyACM")) {
            tty = interface + "/tty/" + name;
            link(tty + "/device", path(interface));
            link(interface + "/driver", path("sys/bus/usb/drivers/" + u.driver));
        } else {
            const QString port = interface + "/" + name;
            tty = port + "/tty/" + name;
            link(tty + "/device", path(port));
            link(port + "/driver", path("sys/bus/usb-serial/drivers/" + u.driver));
        }
        classLink(name, tty);
        node(name);
        const QString place = u.socket.section('-', 1);
        link("dev/serial/by-path/pci-0000:00:14.0-usb-0:" + place + ":1.0-port0", "../../" + name);
        if (!u.byId.isEmpty())
            link("dev/serial/by-id/" + u.byId, "../../" + name);
    }

    // The device-tree node `node` ("/soc/serial@7e215040") of the platform device `platform`,
    // as a Linux on a device tree links them.
    void deviceTreeNode(const QString &platform, const QString &node)
    {
        QVERIFY(QDir().mkpath(path("sys/firmware/devicetree/base" + node)));
        link("sys/devices/platform/" + platform + "/of_node", path("sys/firmware/devicetree/base" + node));
    }

    // A device-tree string property, NUL-terminated as the kernel shows it.
    void deviceTreeString(const QString &property, const QString &value)
    {
        writeBytes("sys/firmware/devicetree/base/" + property, value.toUtf8() + '\0');
    }

    // A virtual console or other tty with no device behind it.
    void virtualTty(const QString &name)
    {
        QVERIFY(QDir().mkpath(path("sys/devices/virtual/tty/" + name)));
        classLink(name, "sys/devices/virtual/tty/" + name);
        node(name);
    }

    void kernelConsole(const QString &active, const QString &procConsoles = {})
    {
        virtualTty("console");
        write("sys/devices/virtual/tty/console/active", active + "\n");
        if (!procConsoles.isEmpty())
            write("proc/consoles", procConsoles);
    }

    // A process; with a parent, it is listed among that parent's children (of its first thread),
    // as the kernel lists them.
    void process(int pid, const QString &command, const QStringList &args, const QString &standardInput = {},
                 int parent = 0)
    {
        const QString dir = "proc/" + QString::number(pid);
        if (parent > 0) {
            const QString children = "proc/" + QString::number(parent) + "/task/" + QString::number(parent) + "/children";
            QFile f(path(children));
            QVERIFY(QDir().mkpath(QFileInfo(f).path()));
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray::number(pid) + ' ');
        }
        write(dir + "/comm", command + "\n");
        QByteArray cmdline;
        for (const auto &arg : args)
            cmdline += arg.toUtf8() + '\0';
        writeBytes(dir + "/cmdline", cmdline);
        QVERIFY(QDir().mkpath(path(dir + "/fd")));
        if (!standardInput.isEmpty())
            link(dir + "/fd/0", standardInput);
    }

    void write(const QString &relative, const QString &text) { writeBytes(relative, text.toUtf8()); }

    void writeBytes(const QString &relative, const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
        QFile f(path(relative));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    void link(const QString &relative, const QString &target)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
        QFile::remove(path(relative));
        QVERIFY(QFile::link(target, path(relative)));
    }

    void remove(const QString &relative) { QVERIFY(QFile::remove(path(relative))); }

private:
    void classLink(const QString &name, const QString &tty) { link("sys/class/tty/" + name, path(tty)); }
    void node(const QString &name) { write("dev/" + name, {}); }

    QTemporaryDir m_dir;
};

// The machines the numbering is tried on. Each is a function that lays one out.
namespace machines {

inline const MachineTree::Usb kFtdi{"1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", "ftdi_sio",
                                    "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
inline const MachineTree::Usb kCh340{"1-3", "1a86", "7523", "", "USB Serial", "", "ch341",
                                     "usb-1a86_USB_Serial-if00-port0"};
inline const MachineTree::Usb kArduino{"1-1.2", "2341", "0043", "Arduino (www.arduino.cc)", "", "8573631343135171C0A1",
                                       "cdc_acm", "usb-Arduino__www.arduino.cc__0043_8573631343135171C0A1-if00"};

inline void virtualConsoles(MachineTree &m)
{
    for (const char *name : {"tty", "tty0", "tty1", "tty2", "ptmx"})
        m.virtualTty(name);
}

inline void laptop(MachineTree &m)
{
    virtualConsoles(m);
    for (int i = 0; i < 4; ++i)
        m.uart("ttyS" + QString::number(i), 0);
    m.usb("ttyUSB0", kFtdi);
    m.kernelConsole("tty0");
}

inline void desktop(MachineTree &m)
{
    virtualConsoles(m);
    m.uart("ttyS0", 4);
    for (int i = 1; i < 32; ++i)
        m.uart("ttyS" + QString::number(i), 0);
    m.usb("ttyUSB0", kCh340);
    m.kernelConsole("tty0");
}

// A UART of a Raspberry Pi 3 or 4 and its device-tree node: the PL011 ("pl011") or the mini-UART
// ("mini"), each with the `bluetooth` child that Raspberry Pi OS's device trees give both (the
// Bluetooth chip's driver is switched off in it where hciattach or nothing drives the chip).
inline void piUart(MachineTree &m, const QString &name, const QString &which)
{
    const bool pl011 = which == "pl011";
    const QString platform = pl011 ? "soc/fe201000.serial" : "soc/fe215040.serial";
    const QString node = pl011 ? "/soc/serial@7e201000" : "/soc/serial@7e215040";
    m.uart(name, pl011 ? 32 : 3, platform);
    m.deviceTreeNode(platform, node);
    m.deviceTreeString(node.mid(1) + "/compatible", pl011 ? "arm,pl011" : "brcm,bcm2835-aux-uart");
    m.deviceTreeString(node.mid(1) + "/bluetooth/status", "disabled");
}

// A Raspberry Pi 4 under Raspberry Pi OS as it comes: the mini-UART ttyS0 on the pins, the PL011
// ttyAMA0 wired to the Bluetooth chip (hciattach's), serial0 naming the one on the pins,
// raspi-config installed.
inline void raspberryPi(MachineTree &m, bool consoleOnSerial0)
{
    virtualConsoles(m);
    m.deviceTreeString("model", "Raspberry Pi 4 Model B Rev 1.4");
    m.write("usr/bin/raspi-config", "");
    piUart(m, "ttyAMA0", "pl011");
    piUart(m, "ttyS0", "mini");
    m.link("dev/serial0", "ttyS0");
    m.link("dev/serial1", "ttyAMA0");
    m.usb("ttyACM0", kArduino);
    if (consoleOnSerial0) {
        m.kernelConsole("ttyS0 tty1");
        m.process(612, "agetty", {"/sbin/agetty", "-o", "-p -- \\u", "--keep-baud", "115200,57600,38400,9600", "ttyS0", "vt220"});
    } else {
        m.kernelConsole("tty1");
    }
}

// A Raspberry Pi 4 under Raspberry Pi OS with dtoverlay=disable-bt: the PL011 ttyAMA0 on the
// pins (its node keeps the switched-off `bluetooth` child), the mini-UART switched off.
inline void raspberryPi4WithoutBluetooth(MachineTree &m)
{
    virtualConsoles(m);
    m.deviceTreeString("model", "Raspberry Pi 4 Model B Rev 1.5");
    piUart(m, "ttyAMA0", "pl011");
    m.link("dev/serial0", "ttyAMA0");
    m.kernelConsole("tty1");
}

// A Raspberry Pi 5 under Raspberry Pi OS: the debug connector's UART ttyAMA10 (serial10, the
// console's, so /dev/serial0), and RP1's UART0 on the pins where dtparam=uart0=on made it a tty:
// `pins` names it ("ttyAMA0"; empty: off). `consoleOnDebug`: the console and a getty on ttyAMA10,
// as the system comes.
inline void raspberryPi5(MachineTree &m, const QString &pins, bool consoleOnDebug)
{
    virtualConsoles(m);
    m.deviceTreeString("model", "Raspberry Pi 5 Model B Rev 1.0");
    m.write("usr/bin/raspi-config", "");
    const QString debugNode = "/soc@107c000000/serial@7d001000";
    const QString uart0Node = "/axi/pcie@120000/rp1/serial@30000";
    m.uart("ttyAMA10", 32, "107d001000.serial");
    m.deviceTreeNode("107d001000.serial", debugNode);
    m.deviceTreeString("aliases/serial10", debugNode);
    m.deviceTreeString("aliases/serial0", uart0Node);
    m.deviceTreeString("chosen/stdout-path", "serial10:115200n8");
    m.deviceTreeString(uart0Node.mid(1) + "/compatible", "arm,pl011-axi");
    if (!pins.isEmpty()) {
        m.uart(pins, 32, "axi/1000120000.pcie/1f00030000.serial");
        m.deviceTreeNode("axi/1000120000.pcie/1f00030000.serial", uart0Node);
    }
    m.link("dev/serial0", "ttyAMA10");
    if (consoleOnDebug) {
        m.kernelConsole("ttyAMA10 tty1");
        m.process(640, "agetty", {"/sbin/agetty", "--keep-baud", "115200,57600,38400,9600", "ttyAMA10", "vt220"});
    } else {
        m.kernelConsole("tty1");
    }
}

// A Raspberry Pi 3 under Debian's kernel: the pins' mini-UART is ttyS1 (the device tree's
// serial1), the PL011 ttyAMA0 (without its `bluetooth` child, as in the QEMU guest, whose device
// tree loses it so that the PL011 is a tty); no serial0 link, no raspi-config. The device tree's console,
// /chosen/stdout-path, names the UART on the pins: `pins` ("serial0" for the PL011 or
// "serial1"), as an alias.
inline void raspberryPiDebian(MachineTree &m, const QString &pins, bool consoleOnPins)
{
    virtualConsoles(m);
    m.deviceTreeString("model", "Raspberry Pi 3 Model B Rev 1.2");
    m.uart("ttyAMA0", 32, "3f201000.serial");
    m.uart("ttyS1", 4, "3f215040.serial");
    m.deviceTreeNode("3f201000.serial", "/soc/serial@7e201000");
    m.deviceTreeNode("3f215040.serial", "/soc/serial@7e215040");
    m.deviceTreeString("soc/serial@7e201000/compatible", "arm,pl011");
    m.deviceTreeString("soc/serial@7e215040/compatible", "brcm,bcm2835-aux-uart");
    m.deviceTreeString("aliases/serial0", "/soc/serial@7e201000");
    m.deviceTreeString("aliases/serial1", "/soc/serial@7e215040");
    m.deviceTreeString("chosen/stdout-path", pins + ":115200n8");
    m.kernelConsole(consoleOnPins ? (pins == "serial1" ? "ttyS1 tty1" : "ttyAMA0 tty1") : "tty1");
}

// Two adapters without serial numbers, ttyUSB0 in socket 10 and ttyUSB1 in socket 2. udev gives
// their by-id name to the one that came last only.
inline void twoIdenticalAdapters(MachineTree &m)
{
    virtualConsoles(m);
    MachineTree::Usb first = kCh340, second = kCh340;
    first.socket = "1-10";
    first.byId.clear();
    second.socket = "1-2";
    m.usb("ttyUSB0", first);
    m.usb("ttyUSB1", second);
}

} // namespace machines
