// brltty, the braille display daemon: it takes some USB serial adapters for braille displays,
// and their ports vanish a second after they appear.
#pragma once

#include "roots.h"

#include <optional>
#include <string>

namespace torma {

// brltty's program is installed.
bool brlttyInstalled(const Roots &roots);

// The chip name ("CH340") when brltty claims adapters of this USB vendor and product id (four
// hex digits each): the adapters sold as plain serial adapters that its udev rules claim, and any
// id that a brltty rules file of this machine names.
std::optional<std::string> brlttyClaims(const Roots &roots, const std::string &vendorId, const std::string &productId);

// The trace's hint, with a leading space, for the device at `path` (a /dev path or a link to
// one) should it vanish soon after it appeared; "" unless brltty is installed and claims it.
// Asked while the device is there: once gone, sysfs no longer says what it was.
std::string vanishHint(const Roots &roots, const std::string &path);

} // namespace torma
