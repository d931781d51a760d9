// The recorder on every UNIX: POSIX descriptors, signals, clock_nanosleep and the C locale
// functions.
#include "platform.h"

#include "backgroundsync.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recorder {

namespace {

// Written by the signal handler and read by the program; volatile sig_atomic_t is a type a handler
// may write. Once set it stays set.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void onStopSignal(int) { g_stop = 1; }

std::string errnoText(int error) { return std::strerror(error); }

// Writes all of `text` to `fd`; errno is kept on failure.
bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        // The stop signals are installed without SA_RESTART, so one can interrupt a write before
        // its first byte; that is no failure, and the text is tried again. A partial write goes on
        // with the rest in the next round.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

// Output over a descriptor, for standard output and files alike. Rows are written on the caller's
// thread, while syncs go through BackgroundSync; m_error keeps the error number of the last
// failure of either for reason().
class DescriptorOutput final : public Output
{
public:
    DescriptorOutput(int fd, bool owned)
        : m_fd(fd), m_owned(owned), m_syncer(std::make_unique<BackgroundSync>([fd] { return syncOnce(fd); }))
    {
        struct stat st{};
        // Sockets count as pipes, since their other end can go away too. If fstat() fails, the
        // output counts as no pipe and readerGone() stays false.
        m_pipe = ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    }
    ~DescriptorOutput() override
    {
        m_syncer.reset(); // its thread ends before the descriptor is closed
        if (m_owned)
            ::close(m_fd);
    }

    Result write(std::string_view text) override
    {
        if (writeAll(m_fd, text))
            return Result::Written;
        m_error = errno;
        return m_error == EPIPE ? Result::ReaderGone : Result::Failed;
    }

    bool sync(bool wait) override
    {
        // BackgroundSync keeps its first error, so after one failed sync every later call here
        // fails as well.
        const int error = wait ? m_syncer->finish() : m_syncer->request();
        if (error == 0)
            return true;
        m_error = error;
        return false;
    }

    bool readerGone() override
    {
        if (!m_pipe)
            return false;
        // No events are asked for, because poll() reports POLLERR and POLLHUP regardless; the
        // timeout of 0 makes it return at once.
        pollfd p{m_fd, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
    }

    std::string reason() const override { return errnoText(m_error); }

private:
    // May run on the syncer's thread, so it touches no member and only returns the error; sync()
    // stores it in m_error on the caller's thread.
    static int syncOnce(int fd)
    {
        if (::fsync(fd) == 0)
            return 0;
        // A pipe, a terminal or a device has nothing to make durable.
        return errno == EINVAL || errno == EROFS || errno == ENOTSUP ? 0 : errno;
    }

    int m_fd;
    bool m_owned;
    bool m_pipe = false;
    int m_error = 0;
    std::unique_ptr<BackgroundSync> m_syncer;
};

// Its constructor changes the whole process, the locale and the signal actions, and nothing here
// puts them back. A stop signal shows only through g_stop.
class UnixEnvironment final : public Environment
{
public:
    UnixEnvironment()
    {
        // Takes the locale from the user's environment; without this call the C locale would hold
        // and decimalPoint() would give a point for everyone.
        std::setlocale(LC_ALL, "");
        // A reader that closes the pipe is a write error EPIPE, not the end of the process.
        std::signal(SIGPIPE, SIG_IGN);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old{};
            sigaction(number, nullptr, &old);
            if (old.sa_handler == SIG_IGN)
                continue; // under nohup SIGHUP stays ignored
            struct sigaction action{};
            action.sa_handler = onStopSignal;
            sigemptyset(&action.sa_mask);
            // No SA_RESTART: the signal ends the wait between polls at once. A second one ends
            // the process, should the end hang.
            action.sa_flags = SA_RESETHAND;
            sigaction(number, &action, nullptr);
        }
    }

    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() override { return std::chrono::system_clock::now(); }

    std::chrono::seconds utcOffset(WallTime at) override
    {
        // The offset is the one in force at that moment, summer time included, in seconds east of
        // UTC: 7200 for UTC+2. If the conversion fails, local time is taken as UTC.
        const std::time_t t = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        if (!::localtime_r(&t, &local))
            return std::chrono::seconds(0);
        return std::chrono::seconds(local.tm_gmtoff);
    }

    void sleepUntil(SteadyTime deadline) override
    {
        // steady_clock is CLOCK_MONOTONIC; a signal ends the wait early (EINTR).
        const auto since = deadline.time_since_epoch();
        // Splits the time into whole seconds and a rest below one second, as timespec needs it:
        // 12.25 s gives 12 and 250000000 ns.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec until{};
        until.tv_sec = std::time_t(seconds.count());
        until.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        // The deadline is absolute, so time spent before the call does not lengthen the wait, and
        // one already past returns at once. After a stop request there is no wait.
        if (!g_stop)
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }

    bool stopRequested() override { return g_stop != 0; }

    std::string decimalPoint() override
    {
        const std::lconv *conventions = std::localeconv();
        return conventions && conventions->decimal_point ? conventions->decimal_point : ".";
    }

    std::string_view lineEnd() override { return "\n"; }

    std::unique_ptr<Output> standardOutput() override { return std::make_unique<DescriptorOutput>(STDOUT_FILENO, false); }

    bool exists(const std::string &path) override
    {
        struct stat st{};
        // lstat() does not follow links, so a link to nothing counts as existing, just as O_EXCL
        // in openFile() refuses it.
        return ::lstat(path.c_str(), &st) == 0;
    }

    OpenedFile openFile(const std::string &path, bool append) override
    {
        OpenedFile opened;
        // Appending creates a missing file and puts each write at the end. Otherwise O_EXCL
        // refuses an existing name in the same step that would create it, so no file can slip in
        // between.
        const int flags = O_CLOEXEC | O_NOCTTY | O_CREAT | (append ? O_APPEND : O_EXCL);
        int fd = -1;
        do {
            fd = ::open(path.c_str(), flags | (append ? O_RDWR : O_WRONLY), 0666);
            if (fd < 0 && append && errno == EACCES) // may append but not read: no look inside
                fd = ::open(path.c_str(), flags | O_WRONLY, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            opened.kind = errno == EEXIST ? OpenedFile::Kind::Exists : OpenedFile::Kind::Failed;
            opened.reason = errnoText(errno);
            return opened;
        }
        struct stat st{};
        // For a new, empty or non-regular file the defaults stand: size 0, no first line, line end
        // present.
        if (append && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            opened.size = st.st_size;
            std::array<char, 200> head{};
            // pread() leaves the file position alone. On a descriptor opened for writing only it
            // fails, so firstLine stays empty and endsWithLineEnd true, though size is known.
            const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
            if (n > 0) {
                const std::string_view text(head.data(), std::size_t(n));
                // With no line feed among the bytes read, find() gives npos and all of them are
                // taken. A CR before the line feed stays in.
                opened.firstLine = std::string(text.substr(0, text.find('\n')));
            }
            char last = '\n';
            if (::pread(fd, &last, 1, st.st_size - 1) == 1)
                opened.endsWithLineEnd = last == '\n';
        }
        opened.kind = OpenedFile::Kind::Opened;
        opened.output = std::make_unique<DescriptorOutput>(fd, true);
        return opened;
    }

    void writeError(std::string_view text) override { writeAll(STDERR_FILENO, text); }
    bool errorIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }
    bool outputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }

    std::string portHint(const std::string &port) override
    {
        return "Welches Gerät " + port + " hier ist und ob es sich öffnen lässt, sagt torma-ports;\n"
               "den Grund nennt TORMA_TRACE=1 frequenz-record " + port + ".\n";
    }

    bool canPlot() override { return recorder::canPlot(); }
    std::string plot(const std::string &path, const PlotInput &input) override { return plotPng(path, input); }
};

} // namespace

std::unique_ptr<Environment> systemEnvironment() { return std::make_unique<UnixEnvironment>(); }

// With argc 0 there is no program name to skip, and the list is empty.
std::vector<std::string> commandLine(int argc, char **argv) { return {argv + (argc > 0 ? 1 : 0), argv + argc}; }

} // namespace recorder
