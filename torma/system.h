// What the platform-free core needs of the process it runs in, one file a platform
// (system_unix.cpp, system_win32.cpp): where the trace may write, and threads that leave the
// process's signals to the program.
#pragma once

#include <functional>

namespace torma {

// Whether the trace may write to standard error now. On UNIX: only when descriptor 2 was open
// when the library was loaded and is open now without close-on-exec, as a standard error is;
// a descriptor that took the number 2 later (ours, the loader's, the toolkit's, all opened
// close-on-exec) is not written to.
bool standardErrorIsOurs();

// Runs `start`, which starts a thread, so that the thread begins with the process's
// asynchronous signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
// SIGCHLD) blocked for its whole life, and they go to the program's own threads; the calling
// thread's signal mask is as it was afterwards.
void startWithSignalsBlocked(const std::function<void()> &start);

} // namespace torma
