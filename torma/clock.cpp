#include "clock.h"

namespace torma {
namespace {

class SteadyClock final : public Clock
{
public:
    constexpr SteadyClock() = default;
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                   TimePoint deadline) const override
    {
        changed.wait_until(lock, deadline);
    }
};

// Constant-initialised and trivially destructible: there from before the first call to after
// the last thread, a hanging one included, with nothing to free.
constinit const SteadyClock g_steadyClock;

} // namespace

const Clock &steadyClock()
{
    return g_steadyClock;
}

} // namespace torma
