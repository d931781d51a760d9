// Reads the device tree in /sys and /dev only.
#include "raspberrypi.h"

#include <filesystem>

namespace torma {
namespace {

namespace fs = std::filesystem;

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

} // namespace torma
