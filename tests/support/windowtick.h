// The window's side of a tick over any READBYTE: its two calls, in order, paired by the window's
// own arithmetic (window/reading.h) into the reading it shows.
#pragma once

#include "reading.h"

#include <cstdint>

struct WindowTick
{
    HeldBytes held;

    template <typename ReadByte>
    int operator()(ReadByte readByte)
    {
        const auto first = std::int16_t(readByte());
        const auto second = std::int16_t(readByte());
        const TickResult result = evaluateTick(held, first, second, false);
        held = result.held;
        return result.frequency;
    }
};
