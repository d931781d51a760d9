#include "plotseries.h"

namespace recorder {

namespace {

// The lower of two points, the earlier one where they are equal; and so the higher.
PlotSeries::Point lower(PlotSeries::Point a, PlotSeries::Point b) { return b.hertz < a.hertz ? b : a; }
PlotSeries::Point higher(PlotSeries::Point a, PlotSeries::Point b) { return b.hertz > a.hertz ? b : a; }

} // namespace

void PlotSeries::add(long long elapsedMs, long hertz)
{
    const Point point{elapsedMs, hertz};
    if (!m_buckets.empty() && m_inLast < m_perBucket) {
        Bucket &last = m_buckets.back();
        last.low = lower(last.low, point);
        last.high = higher(last.high, point);
        ++m_inLast;
        return;
    }
    if (m_buckets.size() == kCapacity) {
        // Halve: each pair of neighbours becomes one bucket.
        std::vector<Bucket> merged;
        merged.reserve(kCapacity);
        for (std::size_t i = 0; i + 1 < m_buckets.size(); i += 2)
            merged.push_back({lower(m_buckets[i].low, m_buckets[i + 1].low),
                              higher(m_buckets[i].high, m_buckets[i + 1].high)});
        m_buckets.swap(merged);
        m_perBucket *= 2;
        // The last bucket is full: the reading starts a new one.
    }
    if (m_buckets.capacity() < kCapacity)
        m_buckets.reserve(kCapacity);
    m_buckets.push_back({point, point});
    m_inLast = 1;
}

std::vector<PlotSeries::Point> PlotSeries::points() const
{
    std::vector<Point> out;
    out.reserve(m_buckets.size() * 2);
    for (const Bucket &b : m_buckets) {
        if (b.low.elapsedMs == b.high.elapsedMs && b.low.hertz == b.high.hertz) {
            out.push_back(b.low);
        } else if (b.low.elapsedMs <= b.high.elapsedMs) {
            out.push_back(b.low);
            out.push_back(b.high);
        } else {
            out.push_back(b.high);
            out.push_back(b.low);
        }
    }
    return out;
}

} // namespace recorder
