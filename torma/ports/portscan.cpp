// Reads sysfs, /dev and /proc only: opening a port raises DTR and RTS, which resets some boards.
#include "portscan.h"
#include "names.h"
#include "procfs.h"
#include "trace.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace torma {
namespace {

namespace fs = std::filesystem;

// Link names by the tty they lead to, such as /dev/serial/by-id/usb-FTDI...-port0 for ttyUSB0.
using LinksByTty = std::map<std::string, std::vector<std::string>>;

LinksByTty linksIn(const std::string &folder)
{
    LinksByTty links;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        const auto target = fs::read_symlink(it->path(), ignored);
        if (!ignored)
            links[target.filename().string()].push_back(it->path().string());
    }
    for (auto &[tty, names] : links)
        std::sort(names.begin(), names.end(), naturalLess);
    return links;
}

std::string firstLink(const LinksByTty &links, const std::string &tty)
{
    const auto it = links.find(tty);
    return it == links.end() ? std::string() : it->second.front();
}

const char *uartName(int type)
{
    // The serial core's port types (PORT_* of linux/serial_core.h) that PCs and boards show.
    switch (type) {
    case 1: return "8250";
    case 2: return "16450";
    case 3: return "16550";
    case 4: return "16550A";
    case 5: return "Cirrus";
    case 6: return "16650";
    case 7: return "16650V2";
    case 8: return "16750";
    case 9: return "Startech";
    case 10: return "16C950";
    case 11: return "16654";
    case 12: return "16850";
    case 13: return "RSA";
    case 14: return "NS16550A";
    case 15: return "XScale";
    case 32: return "PL011";
    default: return nullptr;
    }
}

// `sysPath`, where given, gets the tty's resolved sysfs folder (USB adapters only), which
// orders adapters without a by-path link.
SerialPort describe(const Roots &roots, const std::string &name, const LinksByTty &byPath, const LinksByTty &byId,
                    std::string *sysPath = nullptr)
{
    SerialPort port;
    port.name = name;
    port.path = roots.dev + "/" + name;
    const std::string dir = roots.sys + "/class/tty/" + name;
    std::error_code ec;
    // The type first: most ports of a PC are phantoms, and a phantom needs nothing more. Only
    // the serial core's ports have a type, and each has a device behind it.
    const auto type = wholeNumber(readSmallFile(dir + "/type"));
    if (!type && !fs::exists(dir + "/device", ec))
        return port; // a virtual terminal, a pseudo-terminal or a console alias
    port.uartType = type.value_or(-1);
    if (port.uartType == 0) {
        port.kind = SerialPort::Kind::Phantom;
        return port;
    }
    port.driver = fs::read_symlink(dir + "/device/driver", ec).filename().string();
    port.byPath = firstLink(byPath, name);
    port.byId = firstLink(byId, name);

    if (numbered(name, "ttyUSB") || numbered(name, "ttyACM")) {
        port.kind = SerialPort::Kind::Usb;
        // The USB device is the nearest folder above the tty that has a vendor id.
        // <sys>/class/tty/<name> links into <sys>/devices, whose folders are no links: one
        // readlink finds the folder where a canonical() would read every part of the path.
        fs::path resolved = fs::read_symlink(dir, ec);
        if (!ec && resolved.is_relative())
            resolved = (fs::path(dir).parent_path() / resolved).lexically_normal();
        if (ec)
            resolved = fs::canonical(dir, ec);
        if (sysPath)
            *sysPath = ec ? std::string() : resolved.string();
        for (fs::path at = resolved; !ec && at.has_relative_path(); at = at.parent_path()) {
            if (fs::exists(at / "idVendor", ec)) {
                port.vendorId = printable(readSmallFile(at / "idVendor").c_str());
                port.productId = printable(readSmallFile(at / "idProduct").c_str());
                port.manufacturer = printable(readSmallFile(at / "manufacturer").c_str());
                port.product = printable(readSmallFile(at / "product").c_str());
                port.serial = printable(readSmallFile(at / "serial").c_str());
                break;
            }
            if (at == roots.sys)
                break;
        }
    } else if (port.uartType > 0) {
        port.kind = SerialPort::Kind::BuiltIn;
    } else if (port.uartType == 0) {
        port.kind = SerialPort::Kind::Phantom;
    }
    return port;
}

std::set<std::string> kernelConsoles(const Roots &roots)
{
    std::set<std::string> names;
    std::istringstream active(readSmallFile(roots.sys + "/class/tty/console/active"));
    for (std::string name; active >> name;)
        names.insert(name);
    std::ifstream consoles(roots.proc + "/consoles");
    for (std::string line; std::getline(consoles, line);)
        if (std::istringstream words(line); words >> line)
            names.insert(line);
    return names;
}

// The service supervisors that start a getty in place of init, and keep it running.
bool supervisor(const std::string &command)
{
    return command == "runsvdir" || command == "runsv" || command == "s6-svscan" || command == "s6-supervise"
           || command == "supervise-daemon";
}

// The processes that may be a login getty. The init system starts each one and starts it again
// when it ends, itself (systemd, sysvinit's and busybox's inittab) or through a service
// supervisor that it runs: its children, and those supervisors' children, are the few
// processes to look at, where a busy machine has thousands. Where /proc shows no lists of
// children, every process is looked at.
std::vector<Process> gettyCandidates(const Roots &roots)
{
    auto found = children(roots.proc, 1);
    if (!found)
        return processes(roots.proc);
    std::vector<Process> all;
    std::set<int> seen;
    while (!found->empty()) {
        std::vector<Process> below;
        for (auto &p : *found) {
            if (!seen.insert(p.pid).second)
                continue;
            if (supervisor(p.command))
                if (auto more = children(roots.proc, p.pid))
                    below.insert(below.end(), more->begin(), more->end());
            all.push_back(std::move(p));
        }
        *found = std::move(below);
    }
    return all;
}

// The ttys that a login getty serves: named among its arguments, or its standard input.
std::map<std::string, std::string> gettys(const Roots &roots)
{
    std::map<std::string, std::string> found;
    for (const auto &p : gettyCandidates(roots)) {
        if (!p.command.ends_with("getty"))
            continue;
        const std::string who = p.command + " (pid " + std::to_string(p.pid) + ")";
        for (std::string arg : arguments(roots.proc, p.pid)) {
            if (arg.starts_with("/dev/"))
                arg.erase(0, 5);
            if (arg.starts_with("tty"))
                found.emplace(arg, who);
        }
        std::error_code ec;
        const auto input = fs::read_symlink(roots.proc + "/" + std::to_string(p.pid) + "/fd/0", ec);
        if (!ec)
            found.emplace(input.filename().string(), who);
    }
    return found;
}

bool builtInBefore(const SerialPort &a, const SerialPort &b)
{
    const bool aS = numbered(a.name, "ttyS"), bS = numbered(b.name, "ttyS");
    if (aS != bS)
        return aS;
    return naturalLess(a.name, b.name);
}

bool usbBefore(const SerialPort &a, const SerialPort &b, const std::map<std::string, std::string> &sysPaths)
{
    if (a.byPath.empty() != b.byPath.empty())
        return !a.byPath.empty();
    if (!a.byPath.empty() && a.byPath != b.byPath)
        return naturalLess(a.byPath, b.byPath);
    const auto &pa = sysPaths.at(a.name), &pb = sysPaths.at(b.name);
    if (pa != pb)
        return naturalLess(pa, pb);
    return naturalLess(a.name, b.name);
}

// The tty whose device is the device-tree node `node` (a path below the tree's root).
std::string ttyOfNode(const Roots &roots, const std::string &node)
{
    std::error_code ec;
    const auto wanted = fs::canonical(roots.sys + "/firmware/devicetree/base" + node, ec);
    if (ec)
        return {};
    for (fs::directory_iterator it(roots.sys + "/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code missing;
        if (fs::canonical(it->path() / "device/of_node", missing) == wanted && !missing)
            return it->path().filename().string();
    }
    return {};
}

} // namespace

bool raspberryPi(const Roots &roots)
{
    return readSmallFile(roots.sys + "/firmware/devicetree/base/model").starts_with("Raspberry Pi");
}

std::string pinsUart(const Roots &roots)
{
    if (!raspberryPi(roots))
        return {};
    std::error_code ec;
    if (const auto serial0 = fs::canonical(roots.dev + "/serial0", ec); !ec)
        return serial0.filename().string();
    // "serial1:115200n8": an alias, or a node's path, and the line's settings.
    const std::string base = roots.sys + "/firmware/devicetree/base";
    std::string console = readSmallFile(base + "/chosen/stdout-path");
    console = console.substr(0, console.find(':'));
    if (console.empty())
        return {};
    return ttyOfNode(roots, console.front() == '/' ? console : readSmallFile(base + "/aliases/" + console));
}

std::string SerialPort::identity() const
{
    if (kind != Kind::Usb)
        return {};
    return byId.empty() ? byPath : byId;
}

std::string SerialPort::description() const
{
    switch (kind) {
    case Kind::BuiltIn: {
        const char *uart = uartName(uartType);
        return "built-in UART " + (uart ? std::string(uart) : "of type " + std::to_string(uartType));
    }
    case Kind::Phantom: return "8250 port with no UART behind it";
    case Kind::Usb: {
        std::string text = "USB adapter";
        if (!vendorId.empty())
            text += " " + vendorId + ":" + productId;
        for (const auto *part : {&manufacturer, &product})
            if (!part->empty())
                text += ", " + *part;
        if (!serial.empty())
            text += ", serial " + serial;
        if (!driver.empty())
            text += ", driver " + driver;
        return text;
    }
    case Kind::Other: break;
    }
    return driver.empty() ? "terminal " + name + " with no device behind it" : "terminal " + name + ", driver " + driver;
}

std::string ConsolePort::reason() const
{
    std::string text = kernelConsole ? "it carries the kernel console" : "";
    if (!getty.empty())
        text += (text.empty() ? "" : "; ") + std::string("a login getty runs on it: ") + getty;
    return text;
}

SerialPort describeTty(const Roots &roots, const std::string &name)
{
    return describe(roots, name, linksIn(roots.dev + "/serial/by-path"), linksIn(roots.dev + "/serial/by-id"));
}

PortScan scanPorts(const Roots &roots)
{
    const auto byPath = linksIn(roots.dev + "/serial/by-path");
    const auto byId = linksIn(roots.dev + "/serial/by-id");
    std::vector<SerialPort> builtIn, usb;
    std::map<std::string, std::string> sysPaths;
    PortScan scan;
    std::set<std::string> consoles;
    std::map<std::string, std::string> logins;
    bool consolesRead = false;

    std::error_code ec;
    for (fs::directory_iterator it(roots.sys + "/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string sysPath;
        SerialPort port = describe(roots, name, byPath, byId, &sysPath);
        if (port.kind == SerialPort::Kind::Phantom) {
            scan.phantoms.push_back(name);
            continue;
        }
        std::error_code missing;
        if ((port.kind != SerialPort::Kind::BuiltIn && port.kind != SerialPort::Kind::Usb)
            || !fs::exists(fs::symlink_status(port.path, missing)))
            continue;
        // Only a machine with a real port pays for the look at consoles and /proc.
        if (!consolesRead) {
            consoles = kernelConsoles(roots);
            logins = gettys(roots);
            consolesRead = true;
        }
        const bool console = consoles.count(name) > 0;
        const auto login = logins.find(name);
        if (console || login != logins.end()) {
            scan.consoles.push_back({std::move(port), console, login != logins.end() ? login->second : std::string()});
            continue;
        }
        if (port.kind == SerialPort::Kind::Usb) {
            sysPaths[name] = std::move(sysPath);
            usb.push_back(std::move(port));
        } else {
            builtIn.push_back(std::move(port));
        }
    }
    std::sort(builtIn.begin(), builtIn.end(), builtInBefore);
    // On a Raspberry Pi the UART on its pins comes first, whichever of its two UARTs that is.
    if (!builtIn.empty())
        if (const std::string pins = pinsUart(roots); !pins.empty())
            std::stable_partition(builtIn.begin(), builtIn.end(), [&](const SerialPort &p) { return p.name == pins; });
    std::sort(usb.begin(), usb.end(), [&](const SerialPort &a, const SerialPort &b) { return usbBefore(a, b, sysPaths); });
    std::sort(scan.phantoms.begin(), scan.phantoms.end(), naturalLess);
    std::sort(scan.consoles.begin(), scan.consoles.end(),
              [](const ConsolePort &a, const ConsolePort &b) { return naturalLess(a.port.name, b.port.name); });
    scan.numbered = std::move(builtIn);
    scan.numbered.insert(scan.numbered.end(), std::make_move_iterator(usb.begin()), std::make_move_iterator(usb.end()));
    return scan;
}

} // namespace torma
