// What the UNIX device (device_unix.cpp) leaves to the system it runs on, one file a system
// (device_linux.cpp): a pipe made close-on-exec at once, an open that another holder's
// exclusive mode keeps out, and the hints the trace gives for failures.
#pragma once

#include <string>

namespace torma::unixdevice {

// A pipe whose ends are close-on-exec and non-blocking from the start, so that a fork and exec
// on another thread never inherits them; 0, or the errno of the failure.
int makeWakePipe(int ends[2]);

// Opens the device node at `path` with `flags` (open(2)'s), so that another holder's exclusive
// mode (TIOCEXCL) refuses it before the open raises RTS and DTR, for root too where the
// system allows; the descriptor, or -1 with errno set.
int openNode(const std::string &path, int flags);

// A built-in port with no UART behind it (the serial core's type of the port says so), as most
// PCs' ttyS<n> are: its EIO says so, where an adapter's EIO means that it went away.
bool noUartBehind(const std::string &path);

// What the user can do about the system error `error` on the device at `path`, with a leading
// space, for the trace; "" when there is nothing to say.
const char *hintFor(const std::string &path, int error);

} // namespace torma::unixdevice
