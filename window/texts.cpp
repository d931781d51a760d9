#include "texts.h"

namespace {

// A space where a sign would stand, then the decimal digits.
std::string numberText(long long value)
{
    return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value);
}

} // namespace

namespace texts {

std::string settingsFor(int port) { return "COM" + std::to_string(port) + ":9600,N,8,1"; }

std::string portUnavailable(int port) { return "COM" + std::to_string(port) + " nicht verfügbar"; }

std::string frequencyText(long long hertz) { return numberText(hertz) + " Hz"; }

std::string speedText(long long rpm) { return numberText(rpm) + " U / min"; }

} // namespace texts
