// startup RUNS PROGRAM...: starts each program (a path, and one argument after a space) RUNS
// times in turn on the X display $DISPLAY and prints, for each, the time from exec to its window "Frequenz" mapped, to its first paint (a
// pixel inside the window that the program draws in its background colour, on a server started
// with a black root, -br), and its resident memory once the window has been shown for a while.
// Figures, not a test.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Asks for each name in turn, with one round trip for the atom and one for the property. A window
// without the property answers with an empty value, which fails the comparison and leads on to the
// next name.
bool titled(xcb_connection_t *x, xcb_window_t window)
{
    for (const char *name : {"_NET_WM_NAME", "WM_NAME"}) {
        auto *atom = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr);
        if (!atom)
            continue;
        // The length 64 counts four-byte units, so up to 256 bytes come back. Any type is
        // accepted, because the two names are commonly stored with different types.
        auto *reply = xcb_get_property_reply(
            x, xcb_get_property(x, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        std::free(atom);
        if (!reply)
            continue;
        // The value has no closing NUL, so its length is passed along, and it is copied before the
        // reply that holds it is freed.
        const std::string title(static_cast<const char *>(xcb_get_property_value(reply)),
                                std::size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
        if (title == "Frequenz")
            return true;
    }
    return false;
}

// Gives -1 when the process is gone or its status has no VmRSS line.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // stol skips the blanks after the colon and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The pixel at the window's (190, 140), background in both windows measured.
uint32_t pixel(xcb_connection_t *x, xcb_window_t window)
{
    // A refused request gives a null reply, which leaves the value 0, the same as a black pixel:
    // not painted yet.
    auto *reply = xcb_get_image_reply(x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 190, 140, 1, 1, ~0u),
                                      nullptr);
    uint32_t value = 0;
    if (reply && xcb_get_image_data_length(reply) >= 4)
        std::memcpy(&value, xcb_get_image_data(reply), 4);
    std::free(reply);
    // Drops the top byte, so that the caller's comparison with 0 looks at the colour bits alone.
    return value & 0xffffff;
}

// A figure stays -1 until it is measured; main() leaves negative times out of its lists.
struct Run
{
    double ms = -1;
    double paintedMs = -1;
    long kib = -1;
};

// Relies on main() having asked for the root's map events. Both waits share one limit of ten
// seconds counted from the start, so a late window leaves less time for its paint.
Run once(xcb_connection_t *x, const char *program)
{
    Run run;
    // Taken before fork(), so the figures include the fork as well as the exec.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::string path = program, argument;
        // Splits at the first space: "bin/w --label" runs bin/w with --label. Later spaces stay
        // inside the one argument.
        if (const auto space = path.find(' '); space != std::string::npos) {
            argument = path.substr(space + 1);
            path.resize(space);
        }
        if (argument.empty())
            execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
        else
            execl(path.c_str(), path.c_str(), argument.c_str(), static_cast<char *>(nullptr));
        // Reached when execl fails. _exit keeps the child from running the parent's exit handlers
        // and flushing its copied output buffers.
        _exit(127);
    }
    const int fd = xcb_get_file_descriptor(x);
    xcb_window_t shown = XCB_NONE;
    while (run.ms < 0 && Clock::now() - start < std::chrono::seconds(10)) {
        // Empties xcb's own queue before sleeping: the replies titled() waits for can bring events
        // in with them, and poll() would not wake for those.
        while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
            // The mask removes the bit that marks an event as sent by another client.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && run.ms < 0) {
                const auto window = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
                // The time is noted before titled(), whose round trips would otherwise count as
                // start-up time.
                const auto at = Clock::now();
                if (titled(x, window)) {
                    run.ms = std::chrono::duration<double, std::milli>(at - start).count();
                    shown = window;
                }
            }
            std::free(event);
        }
        pollfd p{fd, POLLIN, 0};
        // Wakes at least every 100 ms, so that the ten-second limit is noticed without events.
        poll(&p, 1, 100);
    }
    while (shown != XCB_NONE && Clock::now() - start < std::chrono::seconds(10)) {
        if (pixel(x, shown) != 0) {
            run.paintedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    // Painted and settled, as a user would first see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.kib = residentKiB(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Throws away events already received from this run, so that the next run does not start with
    // them in its queue.
    while (xcb_generic_event_t *event = xcb_poll_for_event(x))
        std::free(event);
    return run;
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double fastest(const std::vector<double> &v)
{
    return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup RUNS PROGRAM...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error is asked for separately.
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "startup: no X display\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    // Reports the mapping of the root's direct children; it has to be in force before the first
    // program starts.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const int programs = argc - 2;
    std::vector<std::vector<double>> ms(programs), painted(programs), kib(programs);
    // The programs take turns within a round, so a slow drift of the machine falls on all of them
    // alike. One round more than asked is run, for the one dropped below.
    for (int r = 0; r < runs + 1; ++r)
        for (int p = 0; p < programs; ++p) {
            const Run run = once(x, argv[2 + p]);
            if (r == 0)
                continue; // the first round only fills the page cache
            if (run.ms >= 0)
                ms[p].push_back(run.ms);
            if (run.paintedMs >= 0)
                painted[p].push_back(run.paintedMs);
            kib[p].push_back(double(run.kib));
        }
    std::printf("%-40s %8s %8s %8s %8s %6s %12s\n", "", "mapped", "fastest", "painted", "fastest", "runs",
                "resident");
    for (int p = 0; p < programs; ++p)
        std::printf("%-40s %5.1f ms %5.1f ms %5.1f ms %5.1f ms %6zu %8.0f KiB\n", argv[2 + p], median(ms[p]),
                    fastest(ms[p]), median(painted[p]), fastest(painted[p]), ms[p].size(), median(kib[p]));
    // Each program against the first one.
    for (int p = 1; p < programs; ++p)
        std::printf("%-40s %5.2f x mapped, %5.2f x painted, %5.2f x resident (medians, against %s)\n",
                    argv[2 + p], median(ms[p]) / median(ms[0]), median(painted[p]) / median(painted[0]),
                    median(kib[p]) / median(kib[0]), argv[2]);
    xcb_disconnect(x);
    return 0;
}
