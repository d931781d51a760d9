// Pacing a simulated clock against the wall clock in whole cycles of that clock, so that no
// product overflows however long the simulation runs (cycles times 10^9 in 64 bits would after
// 19.2 minutes at 16 MHz). Plain C++.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

template <std::uint64_t Hz>
struct Pacing
{
    static constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

    // The whole cycles in a wall-clock time since the start (none before it), rounded down.
    static constexpr std::uint64_t cyclesIn(std::chrono::nanoseconds elapsed)
    {
        if (elapsed.count() <= 0)
            return 0;
        const auto ns = std::uint64_t(elapsed.count());
        // Whole seconds, then the rest of one: neither product reaches 2^64 (Hz below 10^9).
        return ns / kNanosecondsPerSecond * Hz + ns % kNanosecondsPerSecond * Hz / kNanosecondsPerSecond;
    }

    // How long to wait, `elapsed` after the start, until the simulation at `cycle` is due: zero
    // when it is due or late, rounded up to whole nanoseconds, and at most a second, after
    // which the caller looks again.
    static constexpr std::chrono::nanoseconds wait(std::uint64_t cycle, std::chrono::nanoseconds elapsed)
    {
        const std::uint64_t now = cyclesIn(elapsed);
        if (cycle <= now)
            return std::chrono::nanoseconds(0);
        const std::uint64_t ahead = std::min(cycle - now, Hz);
        return std::chrono::nanoseconds((ahead * kNanosecondsPerSecond + Hz - 1) / Hz);
    }
};
