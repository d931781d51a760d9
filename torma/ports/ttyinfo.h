// What sysfs and /dev say about one tty, read without opening it.
#pragma once

#include "roots.h"

#include <map>
#include <string>
#include <vector>

namespace torma {

// One tty with a device behind it, as sysfs describes it.
struct TtyInfo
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

// The links of /dev/serial/by-path and /dev/serial/by-id by the tty they lead to, each tty's in
// natural order, such as /dev/serial/by-id/usb-FTDI...-port0 for ttyUSB0; read once for many ttys.
struct SerialLinks
{
    std::map<std::string, std::vector<std::string>> byPath;
    std::map<std::string, std::vector<std::string>> byId;
};
SerialLinks serialLinks(const Roots &roots);

// What sysfs says about tty `name`; kind Other and no details when it has no device behind it.
// `sysPath`, where given, gets the tty's resolved sysfs folder (USB adapters only), which
// orders adapters without a by-path link.
TtyInfo describeTty(const Roots &roots, const std::string &name, const SerialLinks &links,
                    std::string *sysPath = nullptr);
// The same, with the links read for this one look.
TtyInfo describeTty(const Roots &roots, const std::string &name);

} // namespace torma
