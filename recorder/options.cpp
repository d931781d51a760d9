/*
 * Turns the command-line arguments into Options in one pass from left to right and stops at the
 * first wrong one. An option's value comes from the next argument or, for long options, from
 * behind an equals sign; an argument that does not start with a dash must be a port. The helpers
 * for ports, seconds and counts accept a text only as a whole and give nullopt otherwise, which
 * the parser turns into an error message.
 */
#include "options.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace recorder {

namespace {

constexpr int kHighestPort = 255; // as TORMA numbers ports

// "COM3" or "com3", n from 1 to 255 without a leading zero.
std::optional<int> portOf(const std::string &text)
{
    // Three letters and one to three digits; the loop below relies on the first three characters
    // being there.
    if (text.size() < 4 || text.size() > 6)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return std::nullopt;
    int n = 0;
    const char *begin = text.data() + 3, *end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(begin, end, n);
    // from_chars() accepts a minus sign, which n < 1 then refuses; last != end refuses trailing
    // text, as in COM3x.
    if (ec != std::errc() || last != end || *begin == '0' || n < 1 || n > kHighestPort)
        return std::nullopt;
    return n;
}

// Seconds as a decimal number ("90", "0.5", "1,5"), more than 0 and at most a year.
std::optional<std::chrono::milliseconds> secondsOf(std::string text)
{
    for (char &c : text)
        if (c == ',')
            c = '.';
    // Only the first point divides the number: 1.2.3 has the fraction 2.3, whose point fails the
    // digit test below.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    for (const std::string &digits : {whole, fraction})
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
    // At most eight digits keep stoll() and the factor 1000 from overflowing. A point needs a
    // digit after it: "5." fails, ".5" passes.
    if (whole.size() > 8 || (point != std::string::npos && fraction.empty()))
        return std::nullopt;
    long long ms = whole.empty() ? 0 : std::stoll(whole) * 1000;
    // Digits after the third are dropped, not rounded: 1.2345 gives 1000 + 200 + 30 + 4 = 1234 ms.
    for (std::size_t i = 0; i < 3; ++i)
        ms += (i < fraction.size() ? fraction[i] - '0' : 0) * (i == 0 ? 100 : i == 1 ? 10 : 1);
    // Tested after the cut to milliseconds, so 0.0004 is refused as zero. The upper limit is 366
    // days.
    if (ms <= 0 || ms > 366LL * 24 * 3600 * 1000)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::optional<long long> countOf(const std::string &text)
{
    long long n = 0;
    const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // A number too large for long long sets ec and is refused, not cut down.
    if (text.empty() || ec != std::errc() || last != text.data() + text.size() || n < 1)
        return std::nullopt;
    return n;
}

} // namespace

std::string portName(int port) { return "COM" + std::to_string(port); }
std::string settingsFor(int port) { return portName(port) + ":9600,N,8,1"; }

ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    ParsedOptions parsed;
    Options &o = parsed.options;
    bool portGiven = false;
    // Gives back a copy of parsed in which the options read so far stay set, so a caller has to
    // look at error first.
    auto fail = [&](std::string text) {
        parsed.error = std::move(text);
        return parsed;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        std::string value;
        bool hasValue = false;
        // Only long options are split, at their first equals sign: --output=a=b names the file
        // a=b, while -o=x is an unknown option.
        if (argument.starts_with("--") && argument.find('=') != std::string::npos) {
            value = argument.substr(argument.find('=') + 1);
            argument = argument.substr(0, argument.find('='));
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= arguments.size())
                return false;
            // Moving i on keeps the value from being read as an argument of its own; it is taken
            // even if it starts with a dash.
            value = arguments[++i];
            return true;
        };
        auto flag = [&](bool &target) {
            // A flag cannot be switched off by a value: --quiet=no is an error.
            if (hasValue)
                return false;
            target = true;
            return true;
        };

        if (argument == "--help" || argument == "-h") {
            if (!flag(o.help))
                return fail(argument + " nimmt keinen Wert");
        } else if (argument == "--version") {
            if (!flag(o.version))
                return fail(argument + " nimmt keinen Wert");
        } else if (argument == "--append" || argument == "-a") {
            if (!flag(o.append))
                return fail(argument + " nimmt keinen Wert");
        } else if (argument == "--quiet" || argument == "-q") {
            if (!flag(o.quiet))
                return fail(argument + " nimmt keinen Wert");
        } else if (argument == "--output" || argument == "-o") {
            if (!takeValue() || value.empty())
                return fail(argument + " braucht einen Dateinamen");
            o.output = value;
        } else if (argument == "--plot") {
            if (!takeValue() || value.empty())
                return fail(argument + " braucht einen Dateinamen (.png)");
            o.plot = value;
        } else if (argument == "--separator") {
            if (!takeValue() || (value != ";" && value != ","))
                return fail("--separator ist ';' oder ','");
            o.separator = value[0];
        } else if (argument == "--duration") {
            std::optional<std::chrono::milliseconds> d;
            if (!takeValue() || !(d = secondsOf(value)))
                return fail("--duration braucht Sekunden, mehr als 0 (etwa 60 oder 0.5)");
            o.duration = d;
        } else if (argument == "--count") {
            std::optional<long long> n;
            if (!takeValue() || !(n = countOf(value)))
                return fail("--count braucht eine Anzahl, 1 oder mehr");
            o.count = n;
        } else if (argument.starts_with("-") && argument != "-") {
            return fail("unbekannte Option " + argument);
        } else if (const auto port = portOf(argument)) {
            if (portGiven)
                return fail("nur eine Schnittstelle, nicht auch " + argument);
            o.port = *port;
            portGiven = true;
        } else {
            // A lone dash ends here too, as the test for unknown options lets it through.
            return fail(argument + " ist keine Schnittstelle (COM1 bis COM255)");
        }
    }
    // Checked after the loop, so --append may stand before --output.
    if (o.append && o.output.empty())
        return fail("--append braucht --output DATEI");
    return parsed;
}

} // namespace recorder
