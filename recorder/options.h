// The command line of frequenz-record. Plain C++.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace recorder {

struct Options
{
    int port = 1;                  // COM1 when none is named
    std::string output;            // empty: standard output
    bool append = false;
    std::optional<char> separator; // ';' or ','; else the locale decides
    std::optional<std::chrono::milliseconds> duration;
    std::optional<long long> count;
    std::string plot;              // empty: no chart
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions
{
    Options options;
    std::string error; // empty when the command line is good
};

// argv without the program's name.
ParsedOptions parseOptions(const std::vector<std::string> &arguments);

// "COM<n>:9600,N,8,1"
std::string settingsFor(int port);
std::string portName(int port);

} // namespace recorder
