// A serial device as the policy sees it; each platform's back end under device/ implements it
// (device_unix.cpp with device_linux.cpp, device_win32.cpp). Bursts, groups, stale drops and
// when to look for a lost device are plain C++ over this interface.
#pragma once

#include "settings.h"

#include <string>
#include <vector>

namespace torma {

// One serial device, used from one thread at a time, except wake(), which any thread may call.
class Device
{
public:
    enum class Line { Rts, Dtr };
    enum class Event { Data, Lost, Woken };

    virtual ~Device() = default;

    // Opens `path` exclusively with `settings`, fully raw, input discarded; keeps the earlier
    // settings for close(). Nothing but a terminal is opened, and a rate that the device cannot
    // set is refused, never replaced. false when it did not open, with the reason traced.
    // `again`: a lost device looked for once more; that it is still away (not there, or gone
    // again while opening) is then no news and not traced, since the policy has said that it
    // waits.
    virtual bool open(const std::string &path, const PortSettings &settings, bool again) = 0;
    // Gives the device its earlier settings back and closes it; nothing when it is not open.
    virtual void close() = 0;
    // Discards what was received and not yet read.
    virtual void flushInput() = 0;
    // A device without modem lines is not an error.
    virtual void setLine(Line line, bool on) = 0;
    // Waits without a timeout until bytes arrive (appended to `bytes`), the device is lost
    // (hang-up, end of file, a read error), or wake() is called. Only while open.
    virtual Event wait(std::vector<unsigned char> &bytes) = 0;
    // Ends a wait() in progress, or makes the next one return Woken at once.
    virtual void wake() = 0;
    // In a child after fork(): closes this process's copies of the descriptors and touches
    // nothing else, so that the device the parent holds keeps its settings and its lock.
    virtual void forget() = 0;
};

} // namespace torma
