// When the next tick is due: every interval after a fixed start, so that a timer that fires
// late (a USER timer by up to its 15.6 ms granularity) does not push every later tick back.
// Plain C++, no toolkit; times are steady-clock durations since any fixed point.
#pragma once

#include <chrono>

class TickSchedule
{
public:
    using Duration = std::chrono::nanoseconds;

    TickSchedule(Duration start, Duration interval)
        : m_next(start + interval)
        , m_interval(interval)
    {
    }

    // Called for a tick that ran at `now`: the wait until the next one. Ticks missed while
    // the window was held up are dropped, not run in a burst.
    Duration afterTick(Duration now)
    {
        m_next += m_interval;
        while (m_next <= now)
            m_next += m_interval;
        return m_next - now;
    }

    // The wait from `now` until the tick that is due next.
    Duration untilNext(Duration now) const { return m_next > now ? m_next - now : Duration::zero(); }

private:
    Duration m_next;
    Duration m_interval;
};
