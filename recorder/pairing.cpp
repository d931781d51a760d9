/*
 * Pairs the bytes of one poll into readings or drops them all; an empty poll gives neither
 * readings nor drops.
 */
#include "pairing.h"

#include <algorithm>

namespace recorder {

Pairing pairPoll(const std::vector<int> &bytes)
{
    Pairing out;
    const bool allBytes = std::all_of(bytes.begin(), bytes.end(), [](int b) { return b >= 0 && b <= 255; });
    if (bytes.size() % 2 != 0 || !allBytes) {
        out.dropped = bytes.size();
        return out;
    }
    // The bytes 1 and 44 give 1 * 256 + 44 = 300 Hz.
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        out.readings.push_back(long(bytes[i]) * 256 + bytes[i + 1]);
    return out;
}

} // namespace recorder
