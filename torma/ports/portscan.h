// The serial ports a Linux machine really has, found from /sys and /dev without opening any.
#pragma once

#include "roots.h"

#include <string>
#include <vector>

namespace torma {

// One tty with a device behind it, as sysfs describes it.
struct SerialPort
{
    enum class Kind { BuiltIn, Phantom, Usb, Other };

    std::string name;   // "ttyUSB0"
    std::string path;   // "<dev>/ttyUSB0"
    Kind kind = Kind::Other;
    int uartType = -1;  // BuiltIn and Phantom: the serial core's port type, 0 for no UART
    std::string driver; // "ftdi_sio", "cdc_acm", "serial8250", ...
    std::string byPath; // full path of its /dev/serial/by-path link, or empty
    std::string byId;   // full path of its /dev/serial/by-id link, or empty
    // USB only, from the USB device's attributes:
    std::string vendorId, productId, manufacturer, product, serial;

    // The link that finds this device again after it was lost: by-id, else by-path; empty
    // for ports on the machine itself, which keep their names.
    std::string identity() const;
    // "built-in UART 16550A", "USB adapter 0403:6001 FTDI FT232R USB UART, serial A50285BI", ...
    std::string description() const;
};

// A port that is not numbered because it is the machine's console.
struct ConsolePort
{
    SerialPort port;
    bool kernelConsole = false; // /sys/class/tty/console/active or /proc/consoles names it
    std::string getty;          // "agetty (pid 612)" when a login getty runs on it

    // "it carries the kernel console", "a login getty runs on it: agetty (pid 612)", or both.
    std::string reason() const;
};

struct PortScan
{
    std::vector<SerialPort> numbered; // COM1, COM2, ... in this order
    std::vector<ConsolePort> consoles;
    std::vector<std::string> phantoms; // 8250 ports with no UART behind them
};

// Numbers the machine's serial ports: first those on the machine itself (UARTs of the serial
// core whose type is known: on a Raspberry Pi the one on its pins first; then ttyS<n> by number,
// then SoC UARTs such as ttyAMA<n> by name), then
// USB adapters (ttyUSB<n>, ttyACM<n>) by their place on the bus (/dev/serial/by-path; those
// without one after them, by their sysfs path). A port without a device node, a phantom 8250
// port, and a port that carries the kernel console or a login getty get no number.
PortScan scanPorts(const Roots &roots);

// Whether the machine is a Raspberry Pi, by the model its device tree names
// ("Raspberry Pi 4 Model B Rev 1.4").
bool raspberryPi(const Roots &roots);

// On a Raspberry Pi, the tty of the UART on its pins (GPIO 14 and 15): what /dev/serial0 links to,
// where Raspberry Pi OS makes that link; else the UART of the device tree's /chosen/stdout-path,
// where the firmware and Debian's device trees put the console: the pins' (under Debian's
// kernel the mini-UART ttyS1 on a Pi with Bluetooth, the PL011 ttyAMA0 on one without). Empty
// on another machine, or when nothing says.
std::string pinsUart(const Roots &roots);

// What sysfs says about tty `name`; kind Other and no details when it has no device behind it.
SerialPort describeTty(const Roots &roots, const std::string &name);

} // namespace torma
