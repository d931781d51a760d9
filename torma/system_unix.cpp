// The process around the core on UNIX: descriptor 2 and the signal mask.
#include "system.h"

#include <csignal>

#include <fcntl.h>
#include <pthread.h>

namespace torma {
namespace {

bool openAsStandardError()
{
    const int flags = fcntl(2, F_GETFD);
    return flags != -1 && !(flags & FD_CLOEXEC);
}

// Noted when the library is loaded (with the program, or by dlopen), before it opens anything:
// with descriptor 2 closed then, the first descriptor opened afterwards would be number 2.
const bool g_openAtLoad = openAsStandardError();

} // namespace

bool standardErrorIsOurs()
{
    return g_openAtLoad && openAsStandardError();
}

void startWithSignalsBlocked(const std::function<void()> &start)
{
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD})
        sigaddset(&blocked, signal);
    // A new thread inherits the mask of the thread that creates it.
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    try {
        start();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace torma
