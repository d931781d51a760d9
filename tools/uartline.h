// What the receiving end of a serial line (8N1) makes of a frame that its sender stopped part of
// the way through, as a reset of the sending chip stops it: from then on the line idles high.
// Plain C++.
#pragma once

#include <cstdint>
#include <optional>

namespace uartline {

// The frame of `sent` began `cut` cycles before the line went idle, with `bit` cycles a bit. A
// receiver samples each bit in its middle: the start bit at 0.5 bit times, data bit j (least
// significant first) at 1.5 + j, the stop bit at 9.5. A bit sampled after the cut reads as the
// idle line, 1; the stop bit reads 1 either way, so the receiver takes the frame as a byte. When
// the start bit ended before its middle the receiver saw a glitch, no frame: nothing.
constexpr std::optional<std::uint8_t> received(std::uint8_t sent, std::uint64_t cut, std::uint64_t bit)
{
    if (2 * cut <= bit)
        return std::nullopt;
    std::uint8_t byte = 0;
    for (unsigned j = 0; j < 8; ++j) {
        const bool sampledBeforeCut = 2 * cut > (2 * j + 3) * bit;
        const bool level = sampledBeforeCut ? (sent >> j) & 1 : true;
        byte = std::uint8_t(byte | (level ? 1u << j : 0u));
    }
    return byte;
}

// A frame's length: start bit, eight data bits, stop bit.
constexpr unsigned kFrameBits = 10;

} // namespace uartline
