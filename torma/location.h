// Where the device of COMn was found: what each platform's way of naming ports (ports/) hands
// the policy.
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

} // namespace torma
