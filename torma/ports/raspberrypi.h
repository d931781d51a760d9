// What a Raspberry Pi's device tree and /dev say about its serial ports.
#pragma once

#include "roots.h"

#include <string>

namespace torma {

// Whether the machine is a Raspberry Pi, by the model its device tree names
// ("Raspberry Pi 4 Model B Rev 1.4").
bool raspberryPi(const Roots &roots);

// On a Raspberry Pi, the tty of the UART on its pins (GPIO 14 and 15): what /dev/serial0 links to,
// where Raspberry Pi OS makes that link; else the UART of the device tree's /chosen/stdout-path,
// where the firmware and Debian's device trees put the console: the pins' (under Debian's
// kernel the mini-UART ttyS1 on a Pi with Bluetooth, the PL011 ttyAMA0 on one without). Empty
// on another machine, or when nothing says.
std::string pinsUart(const Roots &roots);

} // namespace torma
