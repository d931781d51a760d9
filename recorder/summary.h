// What a recording gathered, for the summary at its end and for the status line. Plain C++.
#pragma once

#include "csv.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace recorder {

class Tally
{
public:
    void add(const Row &row);
    void addDropped(std::size_t bytes) { m_dropped += bytes; }
    void addLatePoll() { ++m_latePolls; }

    long long readings() const { return m_readings; }
    const Row &first() const { return m_first; }
    const Row &last() const { return m_last; }
    long minimum() const { return m_min; }
    long maximum() const { return m_max; }
    // The mean frequency in hertz, rounded to tenths; 0 without readings.
    long long meanTenths() const;
    std::size_t dropped() const { return m_dropped; }
    long long latePolls() const { return m_latePolls; }

private:
    long long m_readings = 0;
    Row m_first, m_last;
    long m_min = 0, m_max = 0;
    long long m_sum = 0;
    std::size_t m_dropped = 0;
    long long m_latePolls = 0;
};

// The summary's lines, each ending in a line end: the port, the readings and how long it ran;
// the first and the last time; min, mean and max; bytes that made no reading; polls that came
// so late that TORMA may have dropped a reading.
std::string summaryText(const std::string &port, const Tally &tally, long long runMs, char decimal);

// The status line on a terminal: the port, the last frequency and speed, the rows so far and
// the time running; after `kSilence` without a reading it says how long it has been silent,
// and for as long again after readings came back, how long the gap was.
inline constexpr std::chrono::seconds kSilence{5};
std::string statusText(const std::string &port, const Tally &tally, long long runMs, long long silentMs,
                       long long lastGapMs);

// "0:00:12": hours, minutes, seconds.
std::string clockText(long long milliseconds);

} // namespace recorder
