/*
 * Converts between a settings text and PortSettings. Parsing eats a string_view from the front:
 * each helper checks the next piece and removes it, so the order of calls is the grammar. A helper
 * that fails may already have shortened the view, so callers give up then instead of trying
 * another reading.
 */
#include "settings.h"
#include "rates.h"

#include <charconv>

namespace torma {
namespace {

constexpr int kHighestPort = 255;

// Reads a decimal number without sign or leading zero and advances past it. from_chars would
// take a minus sign, so the first character must be a digit from 1 to 9.
std::optional<int> takeNumber(std::string_view &text)
{
    if (text.empty() || text.front() < '1' || text.front() > '9')
        return std::nullopt;
    int value = 0;
    // A number too large for int, such as 99999999999, sets ec and is refused, not wrapped.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool take(std::string_view &text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// Reads "COM<n>" and advances past it.
std::optional<int> takePort(std::string_view &text)
{
    if (!text.starts_with("COM"))
        return std::nullopt;
    text.remove_prefix(3);
    const auto port = takeNumber(text);
    if (!port || *port > kHighestPort)
        return std::nullopt;
    return port;
}

} // namespace

std::optional<int> parsePortName(std::string_view name)
{
    const auto port = takePort(name);
    // takePort() stops after the digits, so "COM12x" leaves "x" here and is refused.
    return port && name.empty() ? port : std::nullopt;
}

std::string settingsText(const PortSettings &s)
{
    return "COM" + std::to_string(s.port) + ":" + std::to_string(s.baud) + "," + char(s.parity) + ","
           + std::to_string(s.dataBits) + "," + std::to_string(s.stopBits);
}

std::optional<PortSettings> parseSettings(std::string_view text)
{
    PortSettings s;
    const auto port = takePort(text);
    if (!port || !take(text, ':'))
        return std::nullopt;
    s.port = *port;

    const auto baud = takeNumber(text);
    if (!baud || !isBaudRate(*baud) || !take(text, ','))
        return std::nullopt;
    s.baud = *baud;

    if (text.empty())
        return std::nullopt;
    switch (text.front()) {
    case 'N': s.parity = Parity::None; break;
    case 'E': s.parity = Parity::Even; break;
    case 'O': s.parity = Parity::Odd; break;
    default: return std::nullopt;
    }
    text.remove_prefix(1);
    if (!take(text, ','))
        return std::nullopt;

    const auto dataBits = takeNumber(text);
    // takeNumber() takes the whole run of digits, so "81" is refused as 81, not read as 8.
    if (!dataBits || *dataBits < 5 || *dataBits > 8 || !take(text, ','))
        return std::nullopt;
    s.dataBits = *dataBits;

    const auto stopBits = takeNumber(text);
    // No lower bound is needed, since takeNumber() never gives 0.
    if (!stopBits || *stopBits > 2)
        return std::nullopt;
    s.stopBits = *stopBits;

    // The result is ignored because the colon is optional; a second one stays and fails the next
    // check.
    take(text, ':');
    if (!text.empty())
        return std::nullopt;
    return s;
}

} // namespace torma
