#include "bursts.h"

#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace torma {
namespace {

using namespace std::chrono_literals;

constexpr int kQuietCharacters = 3;
constexpr auto kShortestQuiet = 20ms;

} // namespace

Duration quietGapFor(const PortSettings &s)
{
    const int bits = 1 + s.dataBits + (s.parity != Parity::None) + s.stopBits;
    const auto characters = std::chrono::microseconds(1'000'000LL * bits * kQuietCharacters / s.baud);
    return std::max<Duration>(characters, kShortestQuiet);
}

void Bursts::add(const unsigned char *bytes, std::size_t count, TimePoint at)
{
    if (count == 0)
        return;
    if (!m_bursts.empty() && !isOver(m_bursts.back(), at)) {
        Burst &burst = m_bursts.back();
        burst.bytes.insert(burst.bytes.end(), bytes, bytes + count);
        burst.last = at;
    } else {
        const bool continues = !m_bursts.empty() && at - m_bursts.back().last < m_quietGap;
        if (continues)
            m_bursts.back().bounded = true;
        m_bursts.push_back({{bytes, bytes + count}, at, at, continues});
    }
    m_held += count;

    // Only the newest burst can still be arriving; the one before it is then the newest that is
    // over, and stays, so that a group in a flood always finds one: it loses its oldest bytes
    // instead.
    while (m_bursts.size() > 1 && (m_held > kMaxHeld || m_bursts.size() > kMaxBursts)
           && (m_bursts.size() > 2 || isOver(m_bursts.back(), at))) {
        m_held -= m_bursts.front().bytes.size();
        m_bursts.pop_front();
    }
    if (m_held > kMaxHeld) { // the oldest burst held goes down to what the bound leaves
        auto &oldest = m_bursts.front().bytes;
        const std::size_t excess = std::min(m_held - kMaxHeld, oldest.size() - 1);
        oldest.erase(oldest.begin(), oldest.begin() + std::ptrdiff_t(excess));
        m_held -= excess;
        m_bursts.front().bounded = excess > 0 || m_bursts.front().bounded;
    }
}

bool Bursts::isOver(const Burst &burst, TimePoint now) const
{
    // Once a burst has lasted or grown to its longest, the next chunk starts a new one,
    // whenever it comes.
    return now - burst.last >= m_quietGap || now - burst.first >= kLongestBurstGaps * m_quietGap
           || burst.bytes.size() >= kLongestBurst;
}

void Bursts::startWith(std::size_t index, TimePoint now)
{
    for (std::size_t i = 0; i <= index; ++i)
        m_held -= m_bursts[i].bytes.size();
    // Over by a bound, not by quiet: the line has not rested since its last bytes.
    const bool bounded = m_bursts[index].bounded || now - m_bursts[index].last < m_quietGap;
    m_current = std::move(m_bursts[index].bytes);
    m_next = 0;
    m_bursts.erase(m_bursts.begin(), m_bursts.begin() + std::ptrdiff_t(index + 1));
    if (!bounded && m_current.size() % 2 != 0) {
        if (tracing()) {
            constexpr std::size_t kShown = 16;
            std::string bytes;
            for (std::size_t i = 0; i < m_current.size() && i < kShown; ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", m_current[i]);
                bytes += hex;
            }
            trace("dropped %zu byte%s received together (%s%s): an odd count is no whole readings",
                  m_current.size(), m_current.size() == 1 ? "" : "s", bytes.c_str() + 1,
                  m_current.size() > kShown ? " ..." : "");
        }
        m_current.clear();
    }
}

int Bursts::take(TimePoint now)
{
    const bool newGroup = !m_called || now - m_lastCall > kGroupGap;
    m_called = true;
    m_lastCall = now;

    m_call = newGroup ? 0 : m_call + 1;
    if (newGroup) {
        m_current.clear();
        m_next = 0;
        // Only the newest burst can still be arriving.
        if (!m_bursts.empty() && isOver(m_bursts.back(), now))
            startWith(m_bursts.size() - 1, now);
        else if (m_bursts.size() > 1)
            startWith(m_bursts.size() - 2, now);
    } else if (m_call % 2 == 0 && m_next >= m_current.size() && !m_bursts.empty()
               && (m_bursts.size() > 1 || isOver(m_bursts.front(), now))) {
        startWith(0, now);
    }

    if (m_next < m_current.size())
        return m_current[m_next++];
    return -1;
}

void Bursts::clear()
{
    m_bursts.clear();
    m_held = 0;
    m_current.clear();
    m_next = 0;
    m_called = false;
}

} // namespace torma
