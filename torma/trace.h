// TORMA_TRACE: each call and each failure written to stderr, with a hint where one helps.
#pragma once

#include <string>

namespace torma {

// True when TORMA_TRACE is set, not empty and not "0"; read once.
bool tracing();

// One line "TORMA: <text>" on stderr when tracing; safe from any thread (one write a line).
// Nothing when descriptor 2 is not the program's standard error (system.h).
[[gnu::format(printf, 1, 2)]] void trace(const char *format, ...);

// "<what> <path> failed: <reason><hint>", the path escaped: how each device back end traces a
// failed system call, with the system's own text for its error and the back end's hint for it
// (a leading space, or empty), since only the back end knows its errors and what helps with each.
void traceFailure(const char *what, const std::string &path, const std::string &reason, const char *hint);

// A text as it may be printed: printable ASCII, at most 64 characters.
std::string printable(const char *text);

} // namespace torma
