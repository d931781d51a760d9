// What a platform lends the policy: its device, its way of finding ports, its clock, and what
// the process around the library must do. entry.cpp hands over this platform's; tests hand
// over fakes.
#pragma once

#include "clock.h"
#include "device.h"
#include "location.h"

#include <functional>
#include <memory>
#include <string>

namespace torma {

struct Platform
{
    std::function<std::unique_ptr<Device>()> makeDevice;
    std::function<Location(int port)> locate;
    std::function<std::string(const Location &)> relocate;
    const Clock *clock = nullptr; // lives as long as the process
    // Called once a thread hangs in a device call: the library must then stay in the process to
    // its end, since that thread runs the library's code again when its call returns.
    std::function<void()> keepLoaded;
    // The hint for a device that vanishes soon after it appeared (see ports/ports.h); may be empty.
    std::function<std::string(const std::string &path)> vanishHint;
};

} // namespace torma
