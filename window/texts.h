// The window's fixed texts and the texts of the displays. Plain C++, no widgets.
#pragma once

#include <string>

namespace texts {

// The window's caption, and the caption of every message box of the program.
inline constexpr const char *kCaption = "Frequenz";

// The headline of the report that ends the program when TORMA cannot be used; the loader's own
// reason stands beneath it.
inline constexpr const char *kLibraryUnavailable = "Die Bibliothek TORMA kann nicht geladen werden.";

// What a screen reader says for the controls that show no text of their own.
inline constexpr const char *kFrequencyName = "Frequenz";
inline constexpr const char *kSpeedName = "Drehzahl";
inline constexpr const char *kScaleName = "Drehzahlskala";
inline constexpr const char *kBarName = "Drehzahlbalken";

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
