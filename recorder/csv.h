// The recording as text: the header, one row a reading, the local time in ISO 8601, and which
// separator and decimal mark a spreadsheet of the user's locale expects. Plain C++.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace recorder {

// Separator between fields and decimal mark within them: "," and "." (RFC 4180), or ";" and ","
// where the locale's decimal mark is a comma, as German spreadsheets read it.
struct CsvStyle
{
    char separator = ',';
    char decimal = '.';
    friend bool operator==(const CsvStyle &, const CsvStyle &) = default;
};

inline constexpr CsvStyle kPointStyle{',', '.'};
inline constexpr CsvStyle kCommaStyle{';', ','};

// The style for a locale whose decimal mark is `decimalPoint` (localeconv()'s, possibly more than
// one byte): the comma style only for a comma.
CsvStyle styleForDecimalPoint(std::string_view decimalPoint);

// The style that --separator names (";" or ","), with the decimal mark that goes with it.
CsvStyle styleForSeparator(char separator);

// "time,elapsed_s,frequency_hz,speed_rpm" with the style's separator; no line end.
std::string headerLine(CsvStyle style);

// The style of an earlier recording from its first line, when it is our header in one of the
// two styles.
bool styleOfHeader(std::string_view firstLine, CsvStyle &style);

// "2026-12-31T14:03:07.512+01:00": `at` as local time `utcOffset` away from UTC, milliseconds
// truncated.
std::string isoTime(std::chrono::system_clock::time_point at, std::chrono::seconds utcOffset);

// A count of milliseconds as seconds with three decimals: 1234 gives "1.234" ("1,234").
std::string secondsText(long long milliseconds, char decimal);

struct Row
{
    std::chrono::system_clock::time_point time;
    std::chrono::seconds utcOffset{0};
    long long elapsedMs = 0;
    long hertz = 0; // 0 to 65535
};

// One row without its line end; the speed is 60 times the frequency, never capped.
std::string rowLine(const Row &row, CsvStyle style);

} // namespace recorder
