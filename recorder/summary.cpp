/*
 * Gathers the rows of a recording into running figures and turns them into German text, a closing
 * summary and a one-line status. Each row passes through add, which keeps the first and last row,
 * the extremes, the sum and the count, but no list of rows. The text functions only read the tally
 * and get the elapsed times from the caller.
 */
#include "summary.h"

namespace recorder {

void Tally::add(const Row &row)
{
    // The first row seeds both extremes; otherwise the initial 0 would stay the minimum.
    if (m_readings == 0) {
        m_first = row;
        m_min = m_max = row.hertz;
    }
    m_last = row;
    m_min = std::min(m_min, row.hertz);
    m_max = std::max(m_max, row.hertz);
    m_sum += row.hertz;
    ++m_readings;
}

long long Tally::meanTenths() const
{
    // Integer rounding, halves up: a sum of 201 over 4 readings gives 4024 / 8 = 503, that is 50.3
    // Hz.
    return m_readings == 0 ? 0 : (m_sum * 10 * 2 + m_readings) / (m_readings * 2);
}

namespace {

std::string tenthsText(long long tenths, char decimal)
{
    return std::to_string(tenths / 10) + decimal + char('0' + tenths % 10);
}

std::string plural(long long n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string summaryText(const std::string &port, const Tally &tally, long long runMs, char decimal)
{
    // Rounded to the nearest tenth: 1250 ms gives 13, shown as 1.3 s.
    const std::string seconds = tenthsText((runMs + 50) / 100, decimal) + " s";
    std::string text;
    if (tally.readings() == 0) {
        text = port + ": keine Messwerte in " + seconds + "\n";
    } else {
        text = port + ": " + plural(tally.readings(), "Messwert", "Messwerte") + " in " + seconds + "\n";
        text += "erster " + isoTime(tally.first().time, tally.first().utcOffset) + ", letzter "
                + isoTime(tally.last().time, tally.last().utcOffset) + "\n";
        text += "Frequenz: min " + std::to_string(tally.minimum()) + " Hz, Mittel "
                + tenthsText(tally.meanTenths(), decimal) + " Hz, max " + std::to_string(tally.maximum()) + " Hz\n";
    }
    if (tally.dropped() > 0)
        text += plural(tally.dropped(), "einzelnes Byte", "einzelne Bytes") + " verworfen (kein ganzer Messwert)\n";
    if (tally.latePolls() > 0)
        text += plural(tally.latePolls(), "Abfrage", "Abfragen")
                + " mehr als 100 ms nach der vorigen: dort kann ein Messwert fehlen\n";
    return text;
}

// Part seconds are cut off and hours run on past 24: 90061000 ms gives 25:01:01.
std::string clockText(long long milliseconds)
{
    const long long s = milliseconds / 1000;
    auto two = [](long long n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    return std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
}

std::string statusText(const std::string &port, const Tally &tally, long long runMs, long long silentMs,
                       long long lastGapMs)
{
    constexpr long long silence = std::chrono::milliseconds(kSilence).count();
    std::string text = port + "  ";
    // Silence is tested first, so that an old frequency is not shown as current.
    if (silentMs >= silence)
        text += "seit " + std::to_string(silentMs / 1000) + " s kein Messwert";
    else if (tally.readings() == 0)
        text += "noch kein Messwert";
    else
        text += std::to_string(tally.last().hertz) + " Hz  " + std::to_string(60LL * tally.last().hertz) + " U / min";
    text += "  " + plural(tally.readings(), "Messwert", "Messwerte") + "  " + clockText(runMs);
    // Left out during a new silence, which the text above already reports.
    if (silentMs < silence && lastGapMs >= silence && tally.readings() > 0)
        text += "  (wieder da nach " + std::to_string(lastGapMs / 1000) + " s Pause)";
    return text;
}

} // namespace recorder
