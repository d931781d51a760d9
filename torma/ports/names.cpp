/*
 * Orders and checks device names by their digit runs; every digit test casts to unsigned char,
 * since std::isdigit is undefined for negative values.
 */
#include "names.h"

#include <cctype>
#include <algorithm>
#include <charconv>

namespace torma {

bool numbered(const std::string &name, std::string_view prefix)
{
    // The size test matters: a bare "ttyS" has no digits, and all_of over nothing would be true.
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
            while (da.size() > 1 && da.front() == '0')
                da.remove_prefix(1);
            while (db.size() > 1 && db.front() == '0')
                db.remove_prefix(1);
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // and nothing can overflow: "2" against "10" is one digit against two, and ttyS2 comes
            // first.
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
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Reached when the names differ at most in leading zeros: plain order puts "tty01" before
    // "tty1", and equal names give false, as std::sort requires.
    return a < b;
}

std::optional<int> wholeNumber(const std::string &text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12a" fails the end test;
    // empty text and numbers beyond int fail by ec.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace torma
