// What READBYTE hands out: received bytes grouped into bursts by their arrival times, and the
// caller's calls grouped by theirs. Plain data and time, no device and no thread.
#pragma once

#include "clock.h"
#include "settings.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

namespace torma {

// A burst ends when the line has been quiet this long: three character times, but never less
// than 20 ms, since USB serial adapters pass bytes on in packets (an FTDI chip waits up to 16 ms
// by default) and a busy machine may deliver the second byte of a reading late.
Duration quietGapFor(const PortSettings &settings);

class Bursts
{
public:
    // Calls further apart than this belong to different groups: a display tick's two calls
    // are microseconds apart, ticks are a second apart (the window's kTickInterval).
    static constexpr auto kGroupGap = std::chrono::milliseconds(100);
    // More than this is a flood, not a reading: the oldest bursts are dropped to make room,
    // and a line of single stray bytes is not kept byte by byte without end.
    static constexpr std::size_t kMaxHeld = 64 * 1024;
    static constexpr std::size_t kMaxBursts = 1024;
    // A burst ends after this many quiet gaps, or with half the bound held, even on a line that
    // never rests, so that every group of calls in a flood finds a burst that is over.
    static constexpr int kLongestBurstGaps = 4;
    static constexpr std::size_t kLongestBurst = kMaxHeld / 2;

    // `quietGap`: a burst ends when the line has been quiet this long.
    explicit Bursts(Duration quietGap) : m_quietGap(quietGap) {}

    // Bytes that arrived at `at`; times never go back.
    void add(const unsigned char *bytes, std::size_t count, TimePoint at);

    // One READBYTE at `now`: the next byte of the group's burst, or -1. A call that begins a new
    // group takes the newest burst that is over and drops everything older, what the previous
    // group left unread included; a burst still arriving is left for a later group. Within a
    // group, once its burst is used up, the next burst that is over follows in order.
    //
    // Readings are two bytes each, and a group's calls are taken in pairs, as the window makes
    // them. A burst between two quiet gaps of an odd count is no run of whole readings (a byte
    // cut by a reset of the counter, a reading half flushed, a stray byte beside a reading) and
    // which of its bytes belong together cannot be told: none is handed out, it is dropped
    // (traced once, with its bytes) and the call that took it gets -1, as a silent line gives.
    // One that a bound began or ended, on a line that never rests, is handed out as it is: its
    // length says nothing of readings there. A burst is begun only by
    // the first call of a pair, so that its first byte is never paired with a byte held from
    // before, also when the pair's first call found nothing.
    int take(TimePoint now);

    // Forgets every byte held, and that any call came before.
    void clear();

    std::size_t held() const { return m_held; }

private:
    struct Burst
    {
        std::vector<unsigned char> bytes;
        TimePoint first;
        TimePoint last;
        bool bounded = false; // began or ended at a bound, not in a quiet gap
    };

    bool isOver(const Burst &burst, TimePoint now) const;
    // The group goes on with m_bursts[index]; older ones go. One of an odd count is dropped.
    void startWith(std::size_t index, TimePoint now);

    Duration m_quietGap;
    std::deque<Burst> m_bursts;   // received, not yet handed to a group; oldest first
    std::size_t m_held = 0;       // bytes in m_bursts
    std::vector<unsigned char> m_current; // the group's burst
    std::size_t m_next = 0;       // its next byte
    std::size_t m_call = 0;       // of the group, from 0
    bool m_called = false;
    TimePoint m_lastCall{};
};

} // namespace torma
