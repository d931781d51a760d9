#include "roots.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace torma {

std::string readSmallFile(const std::string &path)
{
    // open and read, not a stream: the numbering reads many of these at each OPENCOM.
    // O_NONBLOCK: a FIFO in a fixture or a odd sysfs node must not hold it up.
    std::string text(4096, '\0');
    std::size_t got = 0;
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); fd >= 0) {
        // A short read is the end: sysfs and /proc give an attribute in one read.
        for (ssize_t n; got < text.size();) {
            n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
            if (got < text.size())
                break;
        }
        ::close(fd);
    }
    text.resize(got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

} // namespace torma
