// The column table that both torma-ports reports print: one row a port, each cell but a row's
// last padded to its column's widest, counted in characters (the texts are UTF-8).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ports {

// Writes `rows`, a line each. A column's width is taken from the rows that have a cell after it,
// so that a short row's last cell (such as "no rule names a device") widens nothing.
void writeTable(std::ostream &out, const std::vector<std::vector<std::string>> &rows);

// The number of characters of a UTF-8 text (its bytes that do not continue a sequence).
std::size_t characters(const std::string &text);

} // namespace ports
