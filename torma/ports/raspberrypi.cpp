// Reads the device tree in /sys and /dev only.
#include "raspberrypi.h"

#include <filesystem>
#include <map>

namespace torma {
namespace {

namespace fs = std::filesystem;

const char *const kTree = "/firmware/devicetree/base";

PiPorts::Family familyOf(const std::string &model)
{
    const auto is = [&](const char *prefix) { return model.starts_with(prefix); };
    if (!is("Raspberry Pi"))
        return PiPorts::Family::None;
    if (is("Raspberry Pi 5") || is("Raspberry Pi Compute Module 5"))
        return PiPorts::Family::Pi5; // the 5, the 500 and the CM5: RP1's UARTs
    if (is("Raspberry Pi 3") || is("Raspberry Pi 4") || is("Raspberry Pi Zero W") || is("Raspberry Pi Zero 2 W")
        || (is("Raspberry Pi Compute Module 4") && !is("Raspberry Pi Compute Module 4S")))
        return PiPorts::Family::Bluetooth; // "Raspberry Pi 4" covers the 400
    return PiPorts::Family::Plain;
}

// Each tty with a device-tree node, by name, with that node's path below the tree's root
// ("/soc/serial@7e201000").
std::map<std::string, std::string> ttyNodes(const Roots &roots)
{
    std::map<std::string, std::string> nodes;
    std::error_code ec;
    const auto base = fs::canonical(roots.sys + kTree, ec);
    if (ec)
        return nodes;
    for (fs::directory_iterator it(roots.sys + "/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code missing;
        const auto node = fs::canonical(it->path() / "device/of_node", missing);
        if (missing)
            continue;
        const auto below = node.lexically_relative(base);
        if (!below.empty() && *below.begin() != "..")
            nodes[it->path().filename().string()] = "/" + below.generic_string();
    }
    return nodes;
}

// The node that an alias or a node's path names ("serial1", "/soc/serial@7e215040").
std::string nodeNamed(const Roots &roots, const std::string &name)
{
    if (name.empty() || name.front() == '/')
        return name;
    return readSmallFile(roots.sys + kTree + "/aliases/" + name);
}

std::string ttyOf(const std::map<std::string, std::string> &nodes, const std::string &node)
{
    for (const auto &[tty, at] : nodes)
        if (!node.empty() && at == node)
            return tty;
    return {};
}

// Whether the node's compatible list (NUL-separated strings) holds `what`.
bool compatible(const Roots &roots, const std::string &node, const std::string &what)
{
    const std::string list = readSmallFile(roots.sys + kTree + node + "/compatible");
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find('\0', at), list.size());
        if (list.compare(at, end - at, what) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

bool raspberryPi(const Roots &roots)
{
    return familyOf(readSmallFile(roots.sys + kTree + "/model")) != PiPorts::Family::None;
}

PiPorts raspberryPiPorts(const Roots &roots)
{
    PiPorts pi;
    pi.model = readSmallFile(roots.sys + kTree + "/model");
    pi.family = familyOf(pi.model);
    if (pi.family == PiPorts::Family::None)
        return pi;
    const auto nodes = ttyNodes(roots);
    std::error_code ec;

    if (pi.family == PiPorts::Family::Pi5) {
        // /dev/serial0 is the console's UART there: the debug connector, not the pins.
        for (const auto &[tty, node] : nodes) {
            const fs::path path(node);
            if (path.filename() == "serial@30000" && path.parent_path().filename().string().starts_with("rp1"))
                pi.pins = tty;
        }
        pi.debug = ttyOf(nodes, nodeNamed(roots, "serial10"));
    } else if (const auto serial0 = fs::canonical(roots.dev + "/serial0", ec); !ec) {
        pi.pins = serial0.filename().string();
    } else {
        // "serial1:115200n8": an alias, or a node's path, and the line's settings.
        std::string console = readSmallFile(roots.sys + kTree + "/chosen/stdout-path");
        pi.pins = ttyOf(nodes, nodeNamed(roots, console.substr(0, console.find(':'))));
    }
    if (const auto it = nodes.find(pi.pins); it != nodes.end())
        pi.pinsMiniUart = compatible(roots, it->second, "brcm,bcm2835-aux-uart");

    // Raspberry Pi OS gives both UARTs of a Pi 3 or 4 a `bluetooth` child, switched off where
    // hciattach (or nothing) drives the chip: the one that is not on the pins is the chip's.
    // Where nothing says which UART the pins have (the mini-UART switched off), a child
    // switched on tells, or Raspberry Pi OS's /dev/serial1, its link to the Bluetooth UART.
    const auto serial1 = fs::canonical(roots.dev + "/serial1", ec);
    const std::string secondary = ec ? std::string() : serial1.filename().string();
    for (const auto &[tty, node] : nodes) {
        const std::string child = roots.sys + kTree + node + "/bluetooth";
        if (tty == pi.pins || !fs::is_directory(child, ec))
            continue;
        if (!pi.pins.empty() || tty == secondary || readSmallFile(child + "/status") != "disabled")
            pi.bluetooth.insert(tty);
    }
    return pi;
}

} // namespace torma
