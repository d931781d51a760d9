// The time the policy goes by: an interface, so that tests move a fake clock by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace torma {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock
{
public:
    virtual TimePoint now() const = 0;
    // Waits on `changed`, whose mutex `lock` holds, until `deadline` of this clock has come or
    // `changed` is notified; it may return early, so callers look again.
    virtual void waitUntil(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                           TimePoint deadline) const = 0;

protected:
    // Never deleted through this interface; a clock without state outlives every thread that
    // uses it, even one left hanging to the end of the process.
    ~Clock() = default;
};

// std::chrono::steady_clock.
const Clock &steadyClock();

} // namespace torma
