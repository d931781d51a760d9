// The run kept for its chart in bounded memory: up to kCapacity buckets of consecutive readings,
// each with its lowest and highest reading and when they came. When the buckets run out,
// neighbours are merged in pairs, so an hour takes no more room than a minute and the chart
// still shows every peak and every dip. Plain C++.
#pragma once

#include <cstddef>
#include <vector>

namespace recorder {

class PlotSeries
{
public:
    static constexpr std::size_t kCapacity = 2048;

    struct Point
    {
        long long elapsedMs;
        long hertz;
    };

    void add(long long elapsedMs, long hertz);

    // The points to draw in the order of time: one a reading while every bucket holds one,
    // then each bucket's lowest and highest reading.
    std::vector<Point> points() const;
    std::size_t buckets() const { return m_buckets.size(); }
    bool empty() const { return m_buckets.empty(); }

private:
    struct Bucket
    {
        Point low, high;
    };
    std::vector<Bucket> m_buckets;
    std::size_t m_perBucket = 1; // readings that fill a bucket
    std::size_t m_inLast = 0;    // readings in the last bucket
};

} // namespace recorder
