/*
 * Merges newly fetched bytes into the held ones and derives frequency, texts and bar width,
 * keeping no state between calls.
 */
#include "reading.h"

#include "texts.h"

#include <algorithm>

// 83 gives 4980; 84 would give 5040 and is cut to 5000.
std::int32_t speedFor(std::int32_t frequency) { return std::min(60 * frequency, kMaxSpeed); }

TickResult evaluateTick(HeldBytes held, std::int16_t first, std::int16_t second, bool showSpeed)
{
    TickResult r;
    r.held = held;
    if (first > -1)
        r.held.high = first;
    if (second > -1)
        r.held.low = second;
    // 32-bit arithmetic: 32767 * 256 + 32767 and sixty times 65535 both fit.
    r.frequency = r.held.high * 256 + r.held.low;
    r.frequencyText = texts::frequencyText(r.frequency);
    // When false, barWidth stays 0, whatever the frequency.
    if (showSpeed) {
        const std::int32_t speed = speedFor(r.frequency);
        r.speedText = texts::speedText(speed);
        r.barWidth = speed;
    }
    return r;
}
