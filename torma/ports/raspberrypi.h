// What a Raspberry Pi's device tree and /dev say about its serial ports.
#pragma once

#include "roots.h"

#include <set>
#include <string>

namespace torma {

// Whether the machine is a Raspberry Pi, by the model its device tree names
// ("Raspberry Pi 4 Model B Rev 1.4").
bool raspberryPi(const Roots &roots);

// The serial ports of a Raspberry Pi as its device tree wires them.
struct PiPorts
{
    // By the model: the Pi 5 family (its pins' UART is RP1's UART0, off until switched on),
    // those with Bluetooth on a UART of the SoC (3, 4, 400, Zero W, Zero 2 W, CM4: the PL011
    // goes to Bluetooth, the mini-UART to the pins), and the others (1, 2, Zero, CM1, CM3: the
    // PL011 on the pins).
    enum class Family { None, Plain, Bluetooth, Pi5 };

    Family family = Family::None;
    std::string model;               // "Raspberry Pi 4 Model B Rev 1.4"
    std::string pins;                // the tty on GPIO 14 and 15; empty when off or not known
    bool pinsMiniUart = false;       // that tty is the mini-UART, whose rate follows the VPU's clock
    std::set<std::string> bluetooth; // ttys wired to the Bluetooth chip, never to be numbered
    std::string debug;               // Pi 5: the tty of the 3-pin debug connector (ttyAMA10)
};

// The serial ports of this machine if it is a Raspberry Pi; family None on another machine.
// The pins' UART: on a Pi 5 the tty of RP1's UART0 by its device-tree node (serial@30000
// below the rp1 node), whatever its name; on the others what /dev/serial0 links to, where
// Raspberry Pi OS makes that link, else the UART of the device tree's /chosen/stdout-path, where
// the firmware and Debian's device trees put the console: the pins'. A UART whose device-tree
// node has a `bluetooth` child and that is not the pins' is the Bluetooth chip's (where the pins'
// is not known, only one whose child is switched on or that /dev/serial1 links to).
PiPorts raspberryPiPorts(const Roots &roots);

} // namespace torma
