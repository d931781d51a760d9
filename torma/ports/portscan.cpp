// Reads sysfs, /dev and /proc only: opening a port raises DTR and RTS, which resets some boards.
#include "portscan.h"
#include "names.h"
#include "raspberrypi.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

namespace torma {
namespace {

namespace fs = std::filesystem;

// Puts every ttyS<n> ahead of the other built-in names, so ttyS10 comes before ttyAMA0, which name
// order alone would reverse.
bool builtInBefore(const TtyInfo &a, const TtyInfo &b)
{
    const bool aS = numbered(a.name, "ttyS"), bS = numbered(b.name, "ttyS");
    if (aS != bS)
        return aS;
    return naturalLess(a.name, b.name);
}

bool usbBefore(const TtyInfo &a, const TtyInfo &b, const std::map<std::string, std::string> &sysPaths)
{
    if (a.byPath.empty() != b.byPath.empty())
        return !a.byPath.empty();
    if (!a.byPath.empty() && a.byPath != b.byPath)
        return naturalLess(a.byPath, b.byPath);
    // Ports without a by-path link, or sharing one, are told apart by their sysfs path. at()
    // throws for a name without an entry, so scanPorts stores the path before it adds the port to
    // usb.
    const auto &pa = sysPaths.at(a.name), &pb = sysPaths.at(b.name);
    if (pa != pb)
        return naturalLess(pa, pb);
    return naturalLess(a.name, b.name);
}

} // namespace

// Sorts the ttys of /sys/class/tty into phantoms, consoles, built-in and USB ports, then orders
// each group, since a directory lists its entries in no particular order. When the directory
// cannot be opened the scan stays empty.
PortScan scanPorts(const Roots &roots)
{
    const SerialLinks links = serialLinks(roots);
    std::vector<TtyInfo> builtIn, usb;
    std::map<std::string, std::string> sysPaths;
    PortScan scan;
    std::set<std::string> consoles;
    std::map<std::string, std::string> logins;
    bool consolesRead = false;

    std::error_code ec;
    for (fs::directory_iterator it(roots.sys + "/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string sysPath;
        TtyInfo tty = describeTty(roots, name, links, &sysPath);
        // Tested before the device node is looked for, so a phantom is listed even where /dev has
        // no node for it.
        if (tty.kind == TtyInfo::Kind::Phantom) {
            scan.phantoms.push_back(name);
            continue;
        }
        std::error_code missing;
        if ((tty.kind != TtyInfo::Kind::BuiltIn && tty.kind != TtyInfo::Kind::Usb)
            || !fs::exists(fs::symlink_status(tty.path, missing)))
            continue;
        // Only a machine with a real port pays for the look at consoles and /proc.
        if (!consolesRead) {
            consoles = kernelConsoles(roots);
            logins = loginGettys(roots);
            consolesRead = true;
        }
        const bool console = consoles.count(name) > 0;
        const auto login = logins.find(name);
        // A console leaves no gap in the numbering: with ttyS0 a console and ttyS1 the next
        // built-in port, ttyS1 becomes COM1.
        if (console || login != logins.end()) {
            scan.consoles.push_back({std::move(tty), console, login != logins.end() ? login->second : std::string()});
            continue;
        }
        if (tty.kind == TtyInfo::Kind::Usb) {
            sysPaths[name] = std::move(sysPath);
            usb.push_back(std::move(tty));
        } else {
            builtIn.push_back(std::move(tty));
        }
    }
    // Must come before the partition below, which moves one port to the front and keeps the rest
    // in this order: ttyS0, ttyS1, ttyAMA0 with ttyAMA0 on the pins becomes ttyAMA0, ttyS0, ttyS1.
    std::sort(builtIn.begin(), builtIn.end(), builtInBefore);
    // On a Raspberry Pi the UART on its pins comes first, whichever of its two UARTs that is.
    if (!builtIn.empty())
        if (const std::string pins = pinsUart(roots); !pins.empty())
            std::stable_partition(builtIn.begin(), builtIn.end(), [&](const TtyInfo &p) { return p.name == pins; });
    std::sort(usb.begin(), usb.end(), [&](const TtyInfo &a, const TtyInfo &b) { return usbBefore(a, b, sysPaths); });
    std::sort(scan.phantoms.begin(), scan.phantoms.end(), naturalLess);
    std::sort(scan.consoles.begin(), scan.consoles.end(),
              [](const Console &a, const Console &b) { return naturalLess(a.tty.name, b.tty.name); });
    // The index is the COM number less one, as PortRules::locate reads it: after two built-in
    // ports the first USB port is numbered[2], COM3.
    scan.numbered = std::move(builtIn);
    scan.numbered.insert(scan.numbered.end(), std::make_move_iterator(usb.begin()), std::make_move_iterator(usb.end()));
    return scan;
}

} // namespace torma
