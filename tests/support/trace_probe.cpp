// The trace in a process of its own, for what descriptor 2 was when the library was loaded.
// Opens FILE for appending (plainly, or close-on-exec with "cloexec"), makes it descriptor 2
// (with descriptor 2 closed at the start, the open itself gives 2), writes one trace line, and
// exits with 0, or 3 when FILE does not open.
#include "trace.h"

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    setenv("TORMA_TRACE", "1", 1);
    const bool closeOnExec = std::strcmp(argv[2], "cloexec") == 0;
    const int fd = open(argv[1], O_WRONLY | O_APPEND | (closeOnExec ? O_CLOEXEC : 0));
    if (fd < 0)
        return 3;
    if (fd != 2 && dup3(fd, 2, closeOnExec ? O_CLOEXEC : 0) != 2)
        return 3;
    torma::trace("a line of the trace");
    return 0;
}
