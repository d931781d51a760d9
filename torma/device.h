// The two things a platform gives TORMA: where COMn lives, and a device that reads a port.
// Everything else (bursts, groups, stale drops, when to look for a lost device) is plain C++
// over these.
#pragma once

#include "settings.h"

#include <memory>
#include <string>
#include <vector>

namespace torma {

// Where the device of COMn was found, and how to find it again after a loss.
struct Location
{
    std::string path;     // the device to open; empty when no rule names one
    std::string source;   // how it was found, for the trace and for tools ("TORMA_COM3", a file and line, "automatic")
    std::string identity; // a stable name that finds the same device again after a loss; empty: the path again
};

// Names the device of COMn by this platform's rules, looked up afresh at each call.
Location locate(int port);

// The path to open when the device of `where` was lost and is looked for again.
std::string relocate(const Location &where);

// One serial device, used from one thread at a time, except wake(), which any thread may call.
class Device
{
public:
    enum class Line { Rts, Dtr };
    enum class Event { Data, Lost, Woken };

    virtual ~Device() = default;

    // Opens `path` exclusively with `settings`, fully raw, input discarded; keeps the earlier
    // settings for close(). false when it did not open, with the reason traced.
    virtual bool open(const std::string &path, const PortSettings &settings) = 0;
    // Gives the device its earlier settings back and closes it; nothing when it is not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Discards what was received and not yet read.
    virtual void flushInput() = 0;
    // A device without modem lines is not an error.
    virtual void setLine(Line line, bool on) = 0;
    // Waits without a timeout until bytes arrive (appended to `bytes`), the device is lost
    // (hang-up, end of file, a read error), or wake() is called. Only while open.
    virtual Event wait(std::vector<unsigned char> &bytes) = 0;
    // Ends a wait() in progress, or makes the next one return Woken at once.
    virtual void wake() = 0;
};

// This platform's device.
std::unique_ptr<Device> makeDevice();

} // namespace torma
