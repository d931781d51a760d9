/*
 * Builds the text of a CSV recording and recognises the header of an earlier one. A CsvStyle,
 * picked from a decimal mark, a separator or an existing header, sets the punctuation that the
 * header and row functions write. Nothing is kept between calls, and no line end is added.
 */
#include "csv.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace recorder {

CsvStyle styleForDecimalPoint(std::string_view decimalPoint)
{
    return decimalPoint == "," ? kCommaStyle : kPointStyle;
}

CsvStyle styleForSeparator(char separator)
{
    return separator == ';' ? kCommaStyle : kPointStyle;
}

std::string headerLine(CsvStyle style)
{
    std::string line;
    for (const char *name : {"time", "elapsed_s", "frequency_hz", "speed_rpm"}) {
        if (!line.empty())
            line += style.separator;
        line += name;
    }
    return line;
}

bool styleOfHeader(std::string_view firstLine, CsvStyle &style)
{
    // A line cut at LF from a file with CRLF line ends still carries its CR.
    if (firstLine.ends_with('\r'))
        firstLine.remove_suffix(1);
    for (const CsvStyle candidate : {kPointStyle, kCommaStyle})
        if (firstLine == headerLine(candidate)) {
            style = candidate;
            return true;
        }
    // Without an exact match, style keeps the value it came with.
    return false;
}

std::string isoTime(std::chrono::system_clock::time_point at, std::chrono::seconds utcOffset)
{
    using namespace std::chrono;
    // floor() rounds towards the past before 1970 too, so the time of day below cannot be
    // negative.
    const auto local = floor<milliseconds>(at) + utcOffset;
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{local - day};
    const int offsetMinutes = int(utcOffset.count() / 60);
    // The sign is printed on its own: an offset of -12600 s is -210 minutes, written as -03:30.
    const int absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::array<char, 96> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()), int(clock.subseconds().count()),
                  offsetMinutes < 0 ? '-' : '+', absolute / 60 % 100, absolute % 60);
    return text.data();
}

std::string secondsText(long long milliseconds, char decimal)
{
    const bool negative = milliseconds < 0;
    // Negating as unsigned also works for the smallest long long, whose magnitude no long long can
    // hold.
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(milliseconds)
                                                  : static_cast<unsigned long long>(milliseconds);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 1000);
    text += decimal;
    const unsigned long long fraction = magnitude % 1000;
    // Digit by digit, so leading zeros stay: 1005 ms gives 1, then 0, 0 and 5.
    text += char('0' + fraction / 100);
    text += char('0' + fraction / 10 % 10);
    text += char('0' + fraction % 10);
    return text;
}

std::string rowLine(const Row &row, CsvStyle style)
{
    std::string line = isoTime(row.time, row.utcOffset);
    line += style.separator;
    line += secondsText(row.elapsedMs, style.decimal);
    line += style.separator;
    line += std::to_string(row.hertz);
    line += style.separator;
    line += std::to_string(60LL * row.hertz);
    return line;
}

} // namespace recorder
