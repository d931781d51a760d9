// The machine's consoles: the ttys that carry the kernel console or a login getty, found from
// /sys and /proc.
#pragma once

#include "roots.h"
#include "ttyinfo.h"

#include <map>
#include <set>
#include <string>

namespace torma {

// A tty that gets no COM number because it is the machine's console.
struct Console
{
    TtyInfo tty;
    bool kernelConsole = false; // /sys/class/tty/console/active or /proc/consoles names it
    std::string getty;          // "agetty (pid 612)" when a login getty runs on it

    // "it carries the kernel console", "a login getty runs on it: agetty (pid 612)", or both.
    std::string reason() const;
};

// The ttys that carry the kernel console, by name ("ttyS0").
std::set<std::string> kernelConsoles(const Roots &roots);

// The ttys that a login getty serves, by name, each with the getty ("agetty (pid 612)"): those
// named among its arguments, and its standard input.
std::map<std::string, std::string> loginGettys(const Roots &roots);

} // namespace torma
