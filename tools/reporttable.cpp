/*
 * Prints rows as aligned columns in two passes: the first finds each column's width, the second
 * pads and writes. Both measure with characters(), so a padded cell is at most as wide as its
 * column.
 */
#include "reporttable.h"

#include <algorithm>
#include <ostream>

namespace ports {

std::size_t characters(const std::string &text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void writeTable(std::ostream &out, const std::vector<std::vector<std::string>> &rows)
{
    std::vector<std::size_t> widths;
    for (const auto &row : rows)
        for (std::size_t i = 0; i + 1 < row.size(); ++i) {
            widths.resize(std::max(widths.size(), i + 1));
            widths[i] = std::max(widths[i], characters(row[i]));
        }
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // COM3 in a column 6 wide gets 6 - 4 + 2 = 4 spaces.
            if (i + 1 < row.size())
                line += std::string(widths[i] - characters(row[i]) + 2, ' ');
        }
        out << line << '\n';
    }
}

} // namespace ports
