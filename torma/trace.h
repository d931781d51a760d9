// TORMA_TRACE: each call and each failure written to stderr, with a hint where one helps.
#pragma once

#include <chrono>
#include <string>

namespace torma {

// True when TORMA_TRACE is set, not empty and not "0"; read once.
bool tracing();

// One line "TORMA: <text>" on stderr when tracing; safe from any thread (one write a line).
[[gnu::format(printf, 1, 2)]] void trace(const char *format, ...);

// "what path failed: reason (hint)" for a system error number; `hint` in place of hintFor's.
void traceFailure(const char *what, const std::string &path, int error, const char *hint = nullptr);

// What the user can do about a system error number on a port, with a leading space; or "".
// EIO has none here: it means no UART only on a built-in port (see kNoUartHint).
const char *hintFor(int error);

// The hint for EIO from a built-in port whose UART type is none.
inline constexpr const char *kNoUartHint =
    " (no UART behind this port, as on most PCs' ttyS<n>; torma-ports lists the real ones)";

// A device lost this soon after it appeared (opened, or back after a loss) is traced with the
// hint of Platform::vanishHint, when there is one: another program may have taken it.
constexpr std::chrono::seconds kVanishedSoon{3};

// A text as it may be printed: printable ASCII, at most 64 characters.
std::string printable(const char *text);

} // namespace torma
