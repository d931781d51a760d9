// Loading a shared library by name, the one platform-dependent piece of the binding.
#pragma once

#include <string>

namespace library {

// The file name of TORMA on this platform.
std::string tormaName();

// Loads `name` by the platform's search; nullptr with the loader's reason in `reason`.
void *load(const std::string &name, std::string &reason);

// The address of `symbol`, or nullptr with the reason in `reason`.
void *symbol(void *handle, const char *symbol, std::string &reason);

void unload(void *handle);

} // namespace library
