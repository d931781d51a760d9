// What the five entry points do, over a device, a clock and the rules that find a port: one
// port open at a time, read on an I/O thread of its own, so that no call of the caller waits for
// the line. Plain C++, the same on every platform.
#pragma once

#include "clock.h"
#include "device.h"
#include "platform.h"
#include "port.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace torma {

// The state behind the entry points. All calls come from one thread; the fork handlers may run
// on any.
//
// A thread that hangs in a device call (a dying USB adapter's open or close) is waited for
// once, for a bounded time, and never again: it is retired, closes its device when the call
// returns, and is joined after that. While it hangs, its device is not opened again, so no device
// has more than one such thread.
class Torma
{
public:
    // How long OPENCOM waits on the device: its bound less room for what follows when it gives
    // up (the trace, retiring the thread), so that the return too comes within the bound.
    static constexpr auto kOpenWait = kOpenBound - std::chrono::milliseconds(100);
    // CLOSECOM returns within this, so that a program that closes its port on its way out ends
    // well within a second. Real drivers need far less, unless a call hangs: on an unplugged
    // FTDI adapter the restoring tcsetattr waits for its USB transfer much longer.
    static constexpr auto kCloseBound = std::chrono::milliseconds(500);
    // How long CLOSECOM waits for the device call in progress: its bound less room for what
    // follows when it gives up, as for OPENCOM.
    static constexpr auto kCloseWait = kCloseBound - std::chrono::milliseconds(100);

    explicit Torma(Platform platform);
    // Closes the port and joins every thread that has ended; one that still hangs is left to
    // the end of the process, its objects with it.
    ~Torma();
    Torma(const Torma &) = delete;
    Torma &operator=(const Torma &) = delete;

    std::int16_t open(const char *text);
    void close();
    std::int16_t readByte();
    void setLine(Device::Line line, bool on);

    // For tests: threads that hang in a device call, not waited for any more.
    std::size_t threadsHanging() const;

    // Around a fork(): before it and after it in the parent, and after it in the child, which
    // has none of the parent's threads. The child lets go of every port without a word to its
    // device, so that nothing it does reaches the parent's port, and starts with none open.
    void prepareFork();
    void parentAfterFork();
    void childAfterFork();

private:
    void closePort(TimePoint until);
    // Stops the port's thread and waits for it until `until`, unless it is known to hang.
    void retire(std::unique_ptr<Port> port, TimePoint until);
    void reapRetired();
    // A retired thread still hangs in a call on the device `identity`.
    bool stillHangsOn(const std::string &identity) const;
    void setPort(std::unique_ptr<Port> port);
    std::unique_ptr<Port> takePort();

    Platform m_platform;
    // Held only while m_port or m_retired changes, and by a fork from its prepare to its end, so
    // that the child finds both whole.
    std::mutex m_portsMutex;
    std::unique_ptr<Port> m_port;
    // Ports whose thread hangs in a device call; each closes its device and ends when that call
    // returns, and is joined then.
    std::vector<std::unique_ptr<Port>> m_retired;
};

} // namespace torma
