// What the UNIX device (device_unix.cpp) leaves to the system it runs on, one file a system
// (device_linux.cpp): a pipe made close-on-exec at once, what can be known of a device before
// opening it, and the hints the trace gives for its failures.
#pragma once

#include <string>

namespace torma::unixdevice {

// A pipe whose ends are close-on-exec and non-blocking from the start, so that a fork and exec
// on another thread never inherits them; 0, or the errno of the failure.
int makeWakePipe(int ends[2]);

// Whether another open file holds a lock on the device node at `path`, known without opening it
// (the open itself raises RTS and DTR). false when this system cannot tell; the lock taken after
// the open decides then.
bool lockedByAnother(const std::string &path);

// A built-in port with no UART behind it (the serial core's type of the port says so), as most
// PCs' ttyS<n> are: its EIO says so, where an adapter's EIO means that it went away.
bool noUartBehind(const std::string &path);

// What the user can do about the system error `error` on the device at `path`, with a leading
// space, for the trace; "" when there is nothing to say.
const char *hintFor(const std::string &path, int error);

} // namespace torma::unixdevice
