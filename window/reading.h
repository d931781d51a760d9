// One measurement tick as arithmetic: the held bytes and the two fetched results in, the new
// held bytes, the display texts and the bar width out. Plain C++, no widgets.
#pragma once

#include <cstdint>
#include <string>

struct HeldBytes
{
    // Whatever the line last delivered; 0 until the first byte arrives. A value above 255 is
    // kept as it came.
    std::int32_t high = 0;
    std::int32_t low = 0;
};

struct TickResult
{
    HeldBytes held;
    std::int32_t frequency = 0; // hertz
    std::string frequencyText;  // for Text1
    std::string speedText;      // for Text2; empty while the speed is not shown
    std::int32_t barWidth = 0;  // twips, one per rpm
};

inline constexpr std::int32_t kMaxSpeed = 5000; // rpm, the bar's full length in twips

// Revolutions per minute for a frequency, capped at kMaxSpeed.
std::int32_t speedFor(std::int32_t frequency);

// first and second are the results of the tick's two READBYTE calls, taken as high and low
// byte; a result below 0 (nothing waiting) leaves that byte as it was.
TickResult evaluateTick(HeldBytes held, std::int16_t first, std::int16_t second, bool showSpeed);
