// The settings text of a port, "COM1:9600,N,8,1".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torma {

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O' };

struct PortSettings
{
    int port = 0;      // n of COMn, from 1
    int baud = 0;      // one of rates.h's, from 110 to 115200
    Parity parity = Parity::None;
    int dataBits = 8;  // 5 to 8
    int stopBits = 1;  // 1 or 2

    bool operator==(const PortSettings &) const = default;
};

// "COM<n>:<baud>,<parity>,<data bits>,<stop bits>", optionally followed by one ':'.
// Anything else, trailing junk included, gives nothing.
std::optional<PortSettings> parseSettings(std::string_view text);

// The text of `s` as parseSettings() reads it, without the ':' at the end: "COM1:9600,N,8,1".
std::string settingsText(const PortSettings &s);

// The n of a port name "COM<n>" alone, n from 1 to 255 without a leading zero.
std::optional<int> parsePortName(std::string_view name);

} // namespace torma
