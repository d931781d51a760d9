// The window's fixed texts and the texts of the displays. Plain C++, no widgets.
#pragma once

#include <string>

namespace texts {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 9;

// "COM<n>:9600,N,8,1", the settings text for port n.
std::string settingsFor(int port);
// The start-up fallback to COM2, which ends in a colon, unlike the COM2 button's.
inline constexpr const char *kFallbackSettings = "COM2:9600,N,8,1:";

// "COM<n> nicht verfügbar"
std::string portUnavailable(int port);
inline constexpr const char *kNoPortAvailable = "Schnittstelle nicht verfügbar";

// " 10 Hz": a space where a sign would stand, the decimal digits, " Hz".
std::string frequencyText(long long hertz);
// " 600 U / min"
std::string speedText(long long rpm);

} // namespace texts
