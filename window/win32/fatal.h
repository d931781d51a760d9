// The report of a fault that ends the program: a message box, then exit status 1.
#pragma once

#include <string>

namespace win32window {

[[noreturn]] void reportFatalError(const std::string &reason);

} // namespace win32window
