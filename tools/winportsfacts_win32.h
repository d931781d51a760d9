// The facts of torma-ports.exe's report as this Windows has them: the registry's SERIALCOMM,
// SetupAPI's devices with their configuration manager's problem codes, and an open of \\.\COMn.
#pragma once

#include "winportsreport.h"

#include <memory>

namespace winports {

std::unique_ptr<Facts> systemFacts();

} // namespace winports
