// Reads sysfs and /dev only: opening a tty raises DTR and RTS, which resets some boards.
#include "ttyinfo.h"
#include "names.h"
#include "trace.h"

#include <algorithm>
#include <filesystem>

namespace torma {
namespace {

namespace fs = std::filesystem;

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

} // namespace

SerialLinks serialLinks(const Roots &roots)
{
    return {linksIn(roots.dev + "/serial/by-path"), linksIn(roots.dev + "/serial/by-id")};
}

TtyInfo describeTty(const Roots &roots, const std::string &name, const SerialLinks &links, std::string *sysPath)
{
    TtyInfo tty;
    tty.name = name;
    tty.path = roots.dev + "/" + name;
    const std::string dir = roots.sys + "/class/tty/" + name;
    std::error_code ec;
    // The type first: most ports of a PC are phantoms, and a phantom needs nothing more. Only
    // the serial core's ports have a type, and each has a device behind it.
    const auto type = wholeNumber(readSmallFile(dir + "/type"));
    if (!type && !fs::exists(dir + "/device", ec))
        return tty; // a virtual terminal, a pseudo-terminal or a console alias
    tty.uartType = type.value_or(-1);
    if (tty.uartType == 0) {
        tty.kind = TtyInfo::Kind::Phantom;
        return tty;
    }
    tty.driver = fs::read_symlink(dir + "/device/driver", ec).filename().string();
    tty.byPath = firstLink(links.byPath, name);
    tty.byId = firstLink(links.byId, name);

    if (numbered(name, "ttyUSB") || numbered(name, "ttyACM")) {
        tty.kind = TtyInfo::Kind::Usb;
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
                tty.vendorId = printable(readSmallFile(at / "idVendor").c_str());
                tty.productId = printable(readSmallFile(at / "idProduct").c_str());
                tty.manufacturer = printable(readSmallFile(at / "manufacturer").c_str());
                tty.product = printable(readSmallFile(at / "product").c_str());
                tty.serial = printable(readSmallFile(at / "serial").c_str());
                break;
            }
            if (at == roots.sys)
                break;
        }
    } else if (tty.uartType > 0) {
        tty.kind = TtyInfo::Kind::BuiltIn;
    }
    return tty;
}

std::string TtyInfo::identity() const
{
    if (kind != Kind::Usb)
        return {};
    return byId.empty() ? byPath : byId;
}

std::string TtyInfo::description() const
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

TtyInfo describeTty(const Roots &roots, const std::string &name)
{
    return describeTty(roots, name, serialLinks(roots));
}

} // namespace torma
