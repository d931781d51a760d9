// TORMA across fork(), in a process of its own: COM1 open and flooded in the parent, and one
// child after another forked while the bytes pour in. Each child calls CLOSECOM, opens COM2 of
// its own, reads a byte from it and ends with exit(), which runs the library's destructor.
// Prints "child <n> <CLOSECOM ms> <OPENCOM result> <byte>" for each child, or "child <n> hung",
// then "parent settings kept <0|1>", "parent reads <0|1>" and "parent restored <0|1>".
#include "torma.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kChildren = 20;

bool g_inChild = false;

// The master side of a pseudo-terminal whose slave is COM<port>.
int pseudoTerminal(int port)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master))
        std::exit(3);
    setenv(("TORMA_COM" + std::to_string(port)).c_str(), ptsname(master), 1);
    return master;
}

// The slave's settings; a pseudo-terminal's master answers for its slave.
bool sameSettings(int master, const termios &wanted)
{
    termios now{};
    tcgetattr(master, &now);
    return now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag && now.c_cflag == wanted.c_cflag
           && now.c_lflag == wanted.c_lflag && cfgetispeed(&now) == cfgetispeed(&wanted);
}

int nextByte(std::chrono::milliseconds within)
{
    const auto deadline = Clock::now() + within;
    for (;;) {
        const int b = READBYTE();
        if (b >= 0 || Clock::now() > deadline)
            return b;
        std::this_thread::sleep_for(1ms);
    }
}

[[noreturn]] void child(int n, int com2)
{
    g_inChild = true;
    const auto start = Clock::now();
    CLOSECOM();
    const auto closeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const int opened = OPENCOM("COM2:9600,N,8,1");
    const char reading[] = {0x2a, 0x2b};
    [[maybe_unused]] const ssize_t n1 = ::write(com2, reading, sizeof reading);
    const int got = nextByte(2s);
    CLOSECOM();
    std::printf("child %d %lld %d %d\n", n, static_cast<long long>(closeMs), opened, got);
    std::fflush(stdout);
    std::exit(0);
}

// Waits up to `within` for the child; kills it after that.
bool reaped(pid_t pid, std::chrono::seconds within)
{
    const auto deadline = Clock::now() + within;
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

} // namespace

// LeakSanitizer asks this at exit. Its check stops every thread it knows of, and in a forked
// child those are the parent's threads: the child leaves the check to the parent.
extern "C" int __lsan_is_turned_off()
{
    return g_inChild;
}

int main()
{
    const int com1 = pseudoTerminal(1);
    const int com2 = pseudoTerminal(2);
    termios before{};
    tcgetattr(com1, &before);
    if (OPENCOM("COM1:9600,N,8,1") == 0)
        return 4;
    termios opened{};
    tcgetattr(com1, &opened);

    std::atomic<bool> stop = false;
    std::thread flood([&] {
        char chunk[4096] = {};
        while (!stop) {
            if (::write(com1, chunk, sizeof chunk) < 0) {
                pollfd p{com1, POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
    });

    for (int n = 0; n < kChildren; ++n) {
        std::this_thread::sleep_for(10ms);
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0)
            child(n, com2);
        if (pid < 0 || !reaped(pid, 5s)) {
            std::printf("child %d hung\n", n);
            break;
        }
    }
    const bool kept = sameSettings(com1, opened);
    stop = true;
    flood.join();
    std::this_thread::sleep_for(100ms); // the flood's last burst is over
    const bool reads = nextByte(2s) >= 0;
    CLOSECOM();
    std::printf("parent settings kept %d\nparent reads %d\nparent restored %d\n", kept, reads,
                sameSettings(com1, before));
    return 0;
}
