// The one way a path or a name from outside reaches a line of the trace or of a tool's table.
#pragma once

#include <string>
#include <string_view>

namespace torma {

// `text` as it may be printed in a line of a table or a trace: control characters (C0, DEL
// and the C1 controls in UTF-8) and the backslash as escapes (\n, \t, \r, \\, \x1b, \u009b),
// everything else as it is, so that a name with a newline cannot make a line of its own.
std::string escaped(std::string_view text);

} // namespace torma
