// Whether a path names a terminal, judged before anything opens it: the UNIX device asks this
// before its open, and torma-ports reports it. Opening is what does harm with other nodes (a
// watchdog armed, a tape rewound); the look reads only stat() and, on Linux, sysfs.
#pragma once

#include <string>

#include <sys/stat.h>

namespace torma {

struct TerminalNode
{
    enum class Verdict {
        Terminal,
        Missing,            // stat() failed, with its errno in `error`
        Relative,           // not an absolute path: it would depend on the current directory
        NotCharacterDevice, // a regular file, a folder, a FIFO, a socket, a block device
        NotTerminal,        // a character device of another class (/dev/null is "mem")
        StandsForAnother,   // /dev/tty, /dev/console, /dev/ptmx: not a line of their own
    };
    Verdict verdict = Verdict::Missing;
    int error = 0;
    struct stat node{}; // what stat() found, for sameNode() after the open
    std::string detail; // NotTerminal: the device's numbers and class, "1:3, class mem"

    // Why it is not opened, in a few words for the trace and torma-ports: "not an absolute
    // path", "not a terminal (a FIFO)"; "" for a terminal and for a missing node.
    std::string refusal() const;
};

// Looks at `path` (symbolic links followed) without opening it. A terminal is a character
// device whose class in sysfs (`sys`/dev/char/<major>:<minor>/subsystem) is tty, or a
// pseudo-terminal's slave, which sysfs does not list. One implementation a system
// (device_linux.cpp).
TerminalNode inspectTerminal(const std::string &path, const std::string &sys = "/sys");

// The descriptor `fd`, just opened, is the very node that inspectTerminal() found: the same
// device numbers and the same inode, so that a node replaced between the look and the open is
// not used.
bool sameNode(int fd, const struct stat &node);

} // namespace torma
