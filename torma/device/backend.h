// The device back end of this build, one a platform: device_unix.cpp with device_<system>.cpp,
// or device_win32.cpp.
#pragma once

#include "device.h"

#include <memory>

namespace torma {

// This platform's device, closed.
std::unique_ptr<Device> makeDevice();

} // namespace torma
