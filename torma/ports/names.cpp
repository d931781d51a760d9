/*
 * Orders, checks, parses and escapes device names by plain string work, with no shared state. The
 * port scan sorts its links and ports with naturalLess(), picks out kinds of tty with numbered()
 * and reads the UART type with wholeNumber(). Digits are judged byte by byte, through unsigned
 * char.
 */
#include "names.h"

#include <cctype>
#include <algorithm>
#include <charconv>

namespace torma {

bool numbered(const std::string &name, std::string_view prefix)
{
    // The size test rejects the bare prefix: all_of() is true for an empty range, so "ttyS" would
    // pass without it.
    return name.size() > prefix.size() && name.starts_with(prefix)
           && std::all_of(name.begin() + long(prefix.size()), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool naturalLess(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Equal numbers of different lengths ("01", "1") differ by their leading zeros.
            std::string_view da(a.data() + i, ei - i), db(b.data() + j, ej - j);
            // The last digit stays, so "00" becomes "0" and not an empty run.
            while (da.size() > 1 && da.front() == '0')
                da.remove_prefix(1);
            while (db.size() > 1 && db.front() == '0')
                db.remove_prefix(1);
            // With the zeros gone, the longer run is the larger number, and runs of one length
            // order as text: 2 comes before 10, 10 before 12. Nothing is converted, so a run of
            // any length cannot overflow.
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name is used up here, and the one with less left comes first: "ttyS" before
    // "ttyS1".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Only leading zeros can still differ; plain order puts "tty01" before "tty1", so that only
    // identical names tie.
    return a < b;
}

std::optional<int> wholeNumber(const std::string &text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, a leading space or plus sign, and a number too large for int set ec; "12a" stops
    // short of the end. A minus sign is accepted.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string escaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Doubled, so that a backslash followed by n in a name does not read as an escaped
        // newline.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            // High four bits, then low four: 0x1b gives \x1b.
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
                   && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: a terminal may take U+009B for the start of a control sequence.
            const auto d = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[d >> 4];
            out += kHex[d & 0xf];
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace torma
