// TORMA_TRACE: each call and each failure written to stderr, with a hint where one helps.
#pragma once

#include <chrono>
#include <string>

namespace torma {

// True when TORMA_TRACE is set, not empty and not "0"; read once.
bool tracing();

// One line "TORMA: <text>" on stderr when tracing; safe from any thread (one write a line).
[[gnu::format(printf, 1, 2)]] void trace(const char *format, ...);

// "what path failed: reason (hint)" for a system error number.
void traceFailure(const char *what, const std::string &path, int error);

// What the user can do about a system error number on a port, with a leading space; or "".
const char *hintFor(int error);

// A USB adapter that goes away this soon after it appeared (opened, or back after a loss)
// was most likely taken by brltty.
constexpr std::chrono::seconds kVanishedSoon{3};

// The hint for a device lost `openFor` after it appeared, with a leading space; or "": one that
// went away sooner than kVanishedSoon was most likely taken by brltty.
const char *hintForLoss(std::chrono::steady_clock::duration openFor);

// A text as it may be printed: printable ASCII, at most 64 characters.
std::string printable(const char *text);

} // namespace torma
