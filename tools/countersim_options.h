// counter-sim's options, read apart from its loop so that they can be tried on their own.
#pragma once

#include "simtool.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simtool {

struct SimOptions
{
    std::vector<std::vector<unsigned char>> frames; // sent in turn, one a period
    long periodMs = 1000;
    long count = 0; // 0: until stopped
    std::string link;
    std::optional<long> unplugAfter, replugAfter;
};

inline std::vector<unsigned char> readingBytes(long hz)
{
    return {static_cast<unsigned char>(hz >> 8), static_cast<unsigned char>(hz & 0xff)};
}

// "000a" is pairs of hexadecimal digits; "0 0a ff", bytes apart by spaces or commas, may have
// one digit each.
inline std::vector<unsigned char> hexBytes(std::string_view text)
{
    std::vector<std::string_view> parts;
    if (text.find_first_of(" ,") == std::string_view::npos) {
        if (text.empty() || text.size() % 2)
            fail("bad --hex (pairs of hexadecimal digits): " + std::string(text));
        for (std::size_t i = 0; i < text.size(); i += 2)
            parts.push_back(text.substr(i, 2));
    } else {
        for (auto spaced : split(text, ' '))
            for (auto part : split(spaced, ','))
                if (!part.empty())
                    parts.push_back(part);
    }
    std::vector<unsigned char> bytes;
    for (auto part : parts) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        if (part.size() > 2 || ec != std::errc() || end != part.data() + part.size())
            fail("bad --hex: " + std::string(text));
        bytes.push_back(static_cast<unsigned char>(value));
    }
    if (bytes.empty())
        fail("bad --hex: " + std::string(text));
    return bytes;
}

// The options of argv; --help prints `help` and ends the program, and a bad option ends it
// with an error (through fail()).
inline SimOptions readSimOptions(int argc, char **argv, const char *help)
{
    SimOptions o;
    parseOptions(argc, argv, help, [&](std::string_view option, auto &value) {
        if (option == "--hz") {
            o.frames = {readingBytes(number(value(), 0, 65535, "--hz"))};
        } else if (option == "--sweep") {
            o.frames.clear();
            for (long hz : sweepArgument(value(), 65535))
                o.frames.push_back(readingBytes(hz));
        } else if (option == "--list") {
            o.frames.clear();
            for (auto part : split(value(), ','))
                o.frames.push_back(readingBytes(number(part, 0, 65535, "--list entry")));
        } else if (option == "--hex") {
            o.frames.clear();
            for (auto part : split(value(), '/'))
                o.frames.push_back(hexBytes(part));
        } else if (option == "--period-ms") {
            o.periodMs = number(value(), 1, 3'600'000, "--period-ms");
        } else if (option == "--count") {
            o.count = number(value(), 0, 1'000'000'000, "--count");
        } else if (option == "--link") {
            o.link = value();
        } else if (option == "--unplug-after") {
            o.unplugAfter = number(value(), 0, 86400, "--unplug-after");
        } else if (option == "--replug-after") {
            o.replugAfter = number(value(), 0, 86400, "--replug-after");
        } else {
            return false;
        }
        return true;
    });
    if (o.frames.empty())
        for (long hz : sweep(0, 90, 1))
            o.frames.push_back(readingBytes(hz));

    return o;
}

} // namespace simtool
