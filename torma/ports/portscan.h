// The serial ports a Linux machine really has, numbered, found from /sys and /dev without
// opening any.
#pragma once

#include "consoles.h"
#include "roots.h"
#include "ttyinfo.h"

#include <string>
#include <vector>

namespace torma {

struct PortScan
{
    std::vector<TtyInfo> numbered; // COM1, COM2, ... in this order
    std::vector<Console> consoles;
    std::vector<std::string> phantoms; // 8250 ports with no UART behind them
};

// Numbers the machine's serial ports: first those on the machine itself (UARTs of the serial
// core whose type is known: on a Raspberry Pi the one on its pins first; then ttyS<n> by number,
// then SoC UARTs such as ttyAMA<n> by name), then
// USB adapters (ttyUSB<n>, ttyACM<n>) by their place on the bus (/dev/serial/by-path; those
// without one after them, by their sysfs path). A port without a device node, a phantom 8250
// port, and a port that carries the kernel console or a login getty get no number.
PortScan scanPorts(const Roots &roots);

} // namespace torma
