/*
 * Formats diagnostic lines and writes them to standard error while TORMA_TRACE is set, not empty
 * and not "0". The variable is read once, on the first call, so later changes have no effect.
 */
#include "trace.h"
#include "escape.h"
#include "system.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace torma {

bool tracing()
{
    static const bool on = [] {
        const char *value = std::getenv("TORMA_TRACE");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return on;
}

void trace(const char *format, ...)
{
    if (!tracing())
        return;
    char line[1024];
    std::va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters; only a formatting error makes n negative.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || !standardErrorIsOurs())
        return;
    // One stdio call a line, so that lines of the I/O thread and of the caller never mix.
    std::fprintf(stderr, "TORMA: %s\n", line);
}

void traceFailure(const char *what, const std::string &path, const std::string &reason, const char *hint)
{
    trace("%s %s failed: %s%s", what, escaped(path).c_str(), reason.c_str(), hint ? hint : "");
}

std::string printable(const char *text)
{
    std::string out;
    // Bytes from 0x80 up fail one of the comparisons whether char is signed or not.
    for (; text && *text && out.size() < 64; ++text)
        out += (*text >= 0x20 && *text < 0x7f) ? *text : '?';
    return out;
}

} // namespace torma
