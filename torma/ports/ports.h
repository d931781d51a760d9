// Where COMn lives by this platform's way of naming ports, one file a platform (ports_linux.cpp,
// ports_win32.cpp).
#pragma once

#include "location.h"

#include <string>

namespace torma {

// Names the device of COMn by this platform's rules, looked up afresh at each call.
Location locate(int port);

// The path to open when the device of `where` was lost and is looked for again.
std::string relocate(const Location &where);

// The trace's hint, with a leading space, for the device at `path` should it vanish soon after
// it appeared (taken by another program that claims its kind); "" when nothing makes that
// plausible. Asked while the device is there.
std::string vanishHint(const std::string &path);

} // namespace torma
