// torma-ports: which device each of COM1 to COM9 is on this machine, and why. It never opens a
// port: opening one raises DTR and RTS, which resets some counters.

#include "portsreport.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// A raw string: the \n and \x1b in the text are printed as written, as backslash sequences, and
// the line breaks are the source's own.
constexpr const char *kHelp = R"(Usage: torma-ports [--help]
Shows which device each of COM1 to COM9 is for Frequenz and TORMA on this machine, and any
higher COMn that TORMA_COM<n> or a ports file names: one line each with the device path
(or that no rule names one), where the mapping came from (TORMA_COM<n>, a ports file and
its line, or automatic), what the device is (built-in UART and its type; USB adapter with
vendor:product id, manufacturer, product and serial number; pseudo-terminal; plain file or
other non-terminal), and whether you can open it now (usable; no such device; cannot look
at it, with the system's reason; no permission, with the device's group and the command that
adds you to it, or a udev rule to ask the administrator for where the group is root's or
another system group's; held by another program; may be held, where /proc hides the open
files of other users' processes and no lock names a holder; not a terminal). Control
characters in names are printed escaped (\n, \x1b). After the table: on a Raspberry Pi, the
UART on its pins and what to set in config.txt; ports left unnumbered (the machine's console,
phantom 8250 ports, a Pi's Bluetooth UART), skipped ports-file lines, and what takes ports
away from users (brltty with a CH340/CH341 plugged in, a login getty on a port,
ModemManager with a CDC-ACM device), each with its usual fix.

It never opens a port: it reads /sys, /dev and /proc only, judges access from the device
file's owner, group and mode against your groups, and names holders from /proc: the open
files it may see, and /proc/locks, which shows every user's locks.

COMn is the device of the first rule that names one: TORMA_COM<n>, a ports file, then the
automatic numbering of this machine's own UARTs and USB adapters. man torma-ports states
the rules in full.

Options:
  --help       this text

Environment:
  TORMA_COM<n>       the device of COMn, such as /dev/ttyUSB0
  XDG_CONFIG_HOME    where the user's ports file is (torma/ports below it)
  HOME               ~/.config/torma/ports when XDG_CONFIG_HOME is unset, empty or not
                     absolute; a HOME that is not absolute is not used either (the user
                     database's home is)

Files:
  $XDG_CONFIG_HOME/torma/ports, ~/.config/torma/ports, /etc/torma/ports
      "COM<n> = <path>" a line; blank lines and lines starting with # are ignored, as is
      "# ..." after the path; the path is absolute and may be a symbolic link such as
      /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0

Exit status: 0 when it could look, 2 on a usage error.
)";

} // namespace

// Arguments are settled before the machine is looked at, so help and a usage error print no
// report. Otherwise one report goes to stdout, and the exit status says whether it could be
// written.
int main(int argc, char **argv)
{
    // Each argument ends the program, so the loop body runs at most once: in `--help x` the x is
    // not looked at, and in `x --help` the x is the error.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // On stderr, so that whoever reads the table from stdout does not take the message for a
        // row.
        std::fprintf(stderr, "torma-ports: unknown argument '%s'\nUsage: torma-ports [--help]\n", argv[i]);
        return 2;
    }
    torma::PortRules rules;
    ports::report(std::cout, rules, ports::currentUser(), ports::namedByEnvironment());
    // std::cout may still hold text in its buffer, and a full disk shows only when that is
    // written. Without the flush here the test below could pass and the output be lost at exit.
    std::cout.flush();
    // A stream that failed at some write stays failed, so one test at the end covers the whole
    // report.
    return std::cout ? 0 : 1;
}
