/*
 * Works out whether brltty is a likely reason for a device's disappearance and words the hint for
 * the trace. vanishHint() goes from the cheap question to the costly one: is brltty installed, is
 * the device a USB one, and does brltty claim its ids, by a fixed pair or by a udev rule. The
 * first no ends it with an empty string. Files are looked up below the folders in Roots.
 */
#include "brltty.h"
#include "paths.h"
#include "ttyinfo.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace torma {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "0403" -> "403", as udev's PRODUCT variable writes ids.
std::string withoutLeadingZeros(const std::string &id)
{
    const auto first = id.find_first_not_of('0');
    // An id of zeros only, or an empty one, becomes "0".
    return first == std::string::npos ? "0" : id.substr(first);
}

// A line of a udev rules file, in lower case, names the id in either of the forms that brltty's
// rules use: ENV{PRODUCT}=="403/6001/*", or ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001".
bool namesId(const std::string &line, const std::string &vendor, const std::string &product)
{
    // Both ids must already be in lower case, like the line. The closing slash keeps product 600
    // from matching a rule for 6001.
    if (line.find("product}==\"" + withoutLeadingZeros(vendor) + "/" + withoutLeadingZeros(product) + "/")
        != std::string::npos)
        return true;
    return line.find("idvendor}==\"" + vendor + "\"") != std::string::npos
           && line.find("idproduct}==\"" + product + "\"") != std::string::npos;
}

bool rulesNameId(const Roots &roots, const std::string &vendor, const std::string &product)
{
    for (const std::string &folder : {roots.etc + "/udev/rules.d", roots.usr + "/lib/udev/rules.d"}) {
        std::error_code ec;
        // A folder that is missing or cannot be read sets ec and is passed over, and the search
        // goes on with the next.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find("brltty") == std::string::npos || !name.ends_with(".rules"))
                continue;
            std::ifstream in(it->path());
            for (std::string line; std::getline(in, line);)
                if (!line.starts_with("#") && namesId(lower(line), vendor, product))
                    return true;
        }
    }
    return false;
}

} // namespace

bool brlttyInstalled(const Roots &roots)
{
    std::error_code ec;
    return fs::exists(roots.usr + "/bin/brltty", ec) || fs::exists(roots.usr + "/sbin/brltty", ec);
}

std::optional<std::string> brlttyClaims(const Roots &roots, const std::string &vendorId, const std::string &productId)
{
    const std::string vendor = lower(vendorId), product = lower(productId);
    if (vendor == "1a86" && product == "7523")
        return "CH340";
    if (vendor == "1a86" && product == "5523")
        return "CH341";
    // Empty ids are kept out, since withoutLeadingZeros() would turn them into "0" and search for
    // that.
    if (!vendor.empty() && !product.empty() && rulesNameId(roots, vendor, product))
        return "USB adapter " + vendor + ":" + product;
    return std::nullopt;
}

std::string vanishHint(const Roots &roots, const std::string &path)
{
    if (!brlttyInstalled(roots))
        return {};
    // Resolved first because describeTty() is given the bare device name: a link to /dev/ttyUSB0
    // must yield ttyUSB0, not the link's own name.
    const std::string device = resolvedPath(path);
    const TtyInfo tty = describeTty(roots, fs::path(device).filename().string());
    if (tty.kind != TtyInfo::Kind::Usb)
        return {};
    const auto chip = brlttyClaims(roots, tty.vendorId, tty.productId);
    if (!chip)
        return {};
    // Starts with a space because lose() appends it directly after the word "lost".
    return " (it vanished just after it appeared: brltty is installed and takes the " + *chip
           + " for a braille display; sudo apt remove brltty, or see torma-ports)";
}

} // namespace torma
