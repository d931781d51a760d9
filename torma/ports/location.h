// Where COMn lives: one implementation a platform's way of naming ports (ports_linux.cpp,
// ports_win32.cpp).
#pragma once

#include <string>

namespace torma {

// Where the device of COMn was found, and how to find it again after a loss.
struct Location
{
    std::string path;     // the device to open; empty when no rule names one
    std::string source;   // how it was found, for the trace and for tools ("TORMA_COM3", a file and line, "automatic")
    std::string identity; // a stable name that finds the same device again after a loss; empty: the path again
};

// Names the device of COMn by this platform's rules, looked up afresh at each call.
Location locate(int port);

// The path to open when the device of `where` was lost and is looked for again.
std::string relocate(const Location &where);

// The trace's hint, with a leading space, for the device at `path` should it vanish soon after
// it appeared (taken by another program that claims its kind); "" when nothing makes that
// plausible. Asked while the device is there.
std::string vanishHint(const std::string &path);

} // namespace torma
