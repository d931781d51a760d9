// One open port and its I/O thread, for the policy of policy.h.
#pragma once

#include "bursts.h"
#include "clock.h"
#include "device.h"
#include "location.h"
#include "platform.h"
#include "settings.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torma {

// OPENCOM returns within this, whatever hangs: the close of the port before it included.
inline constexpr auto kOpenBound = std::chrono::seconds(3);
// A lost device is looked for again at most this often.
inline constexpr auto kReopenInterval = std::chrono::seconds(1);
// A device lost this soon after it appeared (opened, or back after a loss) is traced with the
// hint of Platform::vanishHint, when there is one: another program may have taken it.
inline constexpr auto kVanishedSoon = std::chrono::seconds(3);

// One open port and its I/O thread. The thread alone uses the device (wake() aside); the
// caller and the thread share the rest under m_mutex, held only for moments, never across a
// device call. The port has its own copy of the platform, so that a thread left hanging needs
// nothing of the library's state but its port.
class Port
{
public:
    Port(const Platform &platform, Location where, std::string identity, PortSettings settings);
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    const std::string &path() const { return m_where.path; }

    // Starts the thread, which opens the device; waits for that open until `deadline`. One that
    // has not returned by then hangs.
    bool start(TimePoint deadline);

    // The caller gave up waiting for the thread once; it is not waited for again.
    bool hangs() const { return m_hangs; }
    void setHangs() { m_hangs = true; }

    // The device that the thread holds or is opening.
    std::string identity() const;
    // The device is open now, is `identity` and has the line settings of `settings`.
    bool holds(const std::string &identity, const PortSettings &settings) const;

    // Drops what was received so far, in the kernel too; waits for the thread until
    // `deadline`. false when the thread did not get to it: it hangs.
    bool flush(TimePoint deadline);
    int readByte();
    void setLine(Device::Line line, bool on);

    void requestStop();
    // True when the thread has ended by `deadline`.
    bool waitFinished(TimePoint deadline);
    bool finished() const;

    // In a child after fork(), where the thread is not: lets go of the device's descriptors
    // without touching the device. The port is never used or destroyed after this.
    void forgetInChild() { m_device->forget(); }

private:
    enum class State { Opening, Open, Lost, Closed };

    void wakeThread(std::unique_lock<std::mutex> &lock);
    void run();
    void lose(std::unique_lock<std::mutex> &lock);
    void lookAgain(std::unique_lock<std::mutex> &lock);
    std::string vanishHintFor(const std::string &path) const;
    void applyLines(const std::array<std::optional<bool>, 2> &lines);

    const Platform m_platform;
    const Clock &m_clock;
    const Location m_where;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // any change of what follows
    std::string m_identity;
    const PortSettings m_settings;
    State m_state = State::Opening;
    bool m_stop = false;
    bool m_givenUp = false; // start() stopped waiting for the first open
    bool m_hangs = false;   // the caller's own: it gave up waiting for the thread
    bool m_finished = false;
    bool m_flushWanted = false;
    unsigned m_flushes = 0;
    std::array<std::optional<bool>, 2> m_wanted; // RTS and DTR, as Device::Line numbers them
    std::array<bool, 2> m_changedLines{};        // not yet applied to the device
    TimePoint m_nextLook{};
    TimePoint m_openedAt{}; // when the device last appeared, for the hint on a loss soon after
    std::string m_vanishHint; // that hint, asked when it appeared
    Bursts m_bursts;

    // The thread's own.
    std::unique_ptr<Device> m_device;
    std::vector<unsigned char> m_received;
    std::thread m_thread;
};

// Ports whose thread the library cannot join: one that still hangs when the library goes, and,
// in a child after fork(), every port, whose thread stayed in the parent. Never destroyed.
void keepToTheEnd(std::unique_ptr<Port> port);

} // namespace torma
