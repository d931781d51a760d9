#include "signalend.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1); // full pipe: one is waiting already
    errno = saved;
}

} // namespace

SignalEnd::SignalEnd(QObject *parent)
    : QObject(parent)
{
    // pipe() and fcntl(), as every UNIX has them; this program starts no other, so the moment
    // before close-on-exec is set cannot leak the pipe.
    if (::pipe(g_pipe) != 0)
        return; // no pipe: the signals keep their default action and end the program as before
    for (const int fd : g_pipe)
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            for (int &end : g_pipe) {
                ::close(end);
                end = -1;
            }
            return;
        }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalEnd::onReadable);

    for (const int signal : kSignals) {
        struct sigaction old{};
        sigaction(signal, nullptr, &old);
        // Started under nohup or with the signal ignored on purpose: it stays ignored.
        if (old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action{};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // A second signal of the same kind ends the program at once, should closing hang.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

SignalEnd::~SignalEnd()
{
    for (const int signal : kSignals) {
        struct sigaction old{};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == onSignal)
            std::signal(signal, SIG_DFL);
    }
    delete m_notifier;
    for (int &fd : g_pipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

void SignalEnd::onReadable()
{
    unsigned char numbers[16];
    while (::read(g_pipe[0], numbers, sizeof numbers) > 0) {
    }
    m_received = true;
    // Every running event loop ends, a message box's too, and no new one starts; the program
    // then closes its window.
    QCoreApplication::exit(0);
}
