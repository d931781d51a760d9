// The report of a fault that ends the program: on stderr and in a message box.
#pragma once

#include <string>

namespace qtwindow {

[[noreturn]] void reportFatalError(const std::string &reason);

} // namespace qtwindow
