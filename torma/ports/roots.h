// Where a Linux machine's trees are (tests pass fixture trees), and reading one small file there.
#pragma once

#include <string>

namespace torma {

// Where the machine's trees are; tests pass fixture trees.
struct Roots
{
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::string etc = "/etc";
    std::string usr = "/usr";
};

// The contents of a small file without its trailing newline; empty when it cannot be read.
std::string readSmallFile(const std::string &path);

} // namespace torma
