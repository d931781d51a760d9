// What every harness checks with: a property that does not hold ends the run as a crash, with
// the property and the input, so that libFuzzer keeps the input and CI fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

inline void check(bool holds, const char *property, std::string_view input = {})
{
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\ninput (%zu bytes): ", property, input.size());
    for (unsigned char c : input)
        std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
    std::fputc('\n', stderr);
    std::abort();
}
