// TORMA through the program's binding, with its default failure handler, in a process of its
// own; the exit status and what it prints tell the test what happened.
//
// Without arguments it opens COM1 and closes it, and prints "opened <result>". Otherwise each
// argument is one call, made in turn: "OPENCOM=<settings text>" or "CLOSECOM". After each it
// prints "<call> <result> <ms> <threads> <descriptors>": the result (0 for CLOSECOM), the
// milliseconds it took, and the threads and open descriptors of the process after it. Last it
// prints "end <ns>", CLOCK_MONOTONIC just before it unloads TORMA and returns from main.
#include "tormaline.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace {

int entries(const char *folder)
{
    std::error_code error;
    const auto count = std::distance(std::filesystem::directory_iterator(folder, error), {});
    return error ? -1 : int(count);
}

} // namespace

int main(int argc, char *argv[])
{
    using Clock = std::chrono::steady_clock;
    if (argc < 2) {
        TormaLine line;
        const int opened = line.OPENCOM("COM1:9600,N,8,1");
        line.CLOSECOM();
        std::printf("opened %d\n", opened);
        return 0;
    }
    {
        TormaLine line;
        for (int i = 1; i < argc; ++i) {
            const char *call = argv[i];
            const auto start = Clock::now();
            int result = 0;
            if (std::strncmp(call, "OPENCOM=", 8) == 0)
                result = line.OPENCOM(call + 8);
            else if (std::strcmp(call, "CLOSECOM") == 0)
                line.CLOSECOM();
            else
                return 2;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            // The directory iterator's own descriptor is counted; the same in every line.
            std::printf("%.*s %d %lld %d %d\n", int(std::strcspn(call, "=")), call, result,
                        static_cast<long long>(ms), entries("/proc/self/task"), entries("/proc/self/fd"));
            std::fflush(stdout);
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        std::printf("end %lld\n", static_cast<long long>(ns));
        std::fflush(stdout);
    }
    return 0;
}
