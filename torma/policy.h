// What the five entry points do, over a device, a clock and the rules that find a port: one
// port open at a time, read on an I/O thread of its own, so that no call of the caller waits for
// the line. Plain C++, the same on every platform.
#pragma once

#include "bursts.h"
#include "device/device.h"
#include "ports/location.h"
#include "settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace torma {

class Clock
{
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Waits on `changed`, whose mutex `lock` holds, until `deadline` of this clock has come or
    // `changed` is notified; it may return early, so callers look again.
    virtual void waitUntil(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                           TimePoint deadline) const = 0;
};

// std::chrono::steady_clock.
const Clock &steadyClock();

// What a platform lends the policy.
struct Platform
{
    std::function<std::unique_ptr<Device>()> makeDevice;
    std::function<Location(int port)> locate;
    std::function<std::string(const Location &)> relocate;
    const Clock *clock = nullptr;
    // The hint for a device that vanishes soon after it appeared (see location.h); may be empty.
    std::function<std::string(const std::string &path)> vanishHint;
};

// A burst ends when the line has been quiet this long: three character times, but never less
// than 20 ms, since USB serial adapters pass bytes on in packets (an FTDI chip waits up to 16 ms
// by default) and a busy machine may deliver the second byte of a reading late.
Duration quietGapFor(const PortSettings &settings);

class Port;

// The state behind the entry points. All calls come from one thread.
class Torma
{
public:
    // OPENCOM gives up on a device whose open has not returned by then.
    static constexpr auto kOpenBound = std::chrono::seconds(3);
    // A lost device is looked for again at most this often.
    static constexpr auto kReopenInterval = std::chrono::seconds(1);

    explicit Torma(Platform platform);
    ~Torma(); // closes the port and joins every thread
    Torma(const Torma &) = delete;
    Torma &operator=(const Torma &) = delete;

    std::int16_t open(const char *text);
    void close();
    std::int16_t readByte();
    void setLine(Device::Line line, bool on);

private:
    void retire(std::unique_ptr<Port> port);
    void reapRetired();

    Platform m_platform;
    std::unique_ptr<Port> m_port;
    // Ports whose thread is still in a device call that hangs; each closes its device and ends
    // when that call returns, and is joined then (or when the library goes).
    std::vector<std::unique_ptr<Port>> m_retired;
};

} // namespace torma
