// Prints figures for this build on this machine: the cost of a measurement tick in the real
// window, and the time and memory to the window shown (TORMA's own are bench_torma's).
// Not a test: it asserts nothing and is run by scripts/bench.sh.
#include "fakeline.h"
#include "frequenz.h"

#include <QtTest>
#include <QtWidgets>

#include <chrono>
#include <cstdio>
#include <fstream>

using qtwindow::Frequenz;

using Clock = std::chrono::steady_clock;

namespace {

double sinceProcessStartMs()
{
    std::ifstream stat("/proc/self/stat");
    std::string field;
    for (int i = 0; i < 22 && stat >> field; ++i) {
    }
    const double startSeconds = std::stod(field) / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startSeconds) * 1000;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

template <typename F>
double nanosecondsPerCall(int count, F f)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        f(i);
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) / count;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    FakeLine line;
    Frequenz window(line);
    window.setMessageHandler(line.messages());
    window.load();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    std::printf("start to window shown (in-process, %s):  %.1f ms\n", qPrintable(QGuiApplication::platformName()),
                sinceProcessStartMs());
    std::printf("resident memory with the window shown:    %ld KiB\n", residentKiB());

    window.findChild<QCheckBox *>("Check1")->setChecked(true);
    constexpr int kTicks = 20000;
    const double tick = nanosecondsPerCall(kTicks, [&](int i) {
        line.readResults = {std::int16_t((i >> 8) & 0xff), std::int16_t(i & 0xff)};
        window.onTimer();
        line.log.clear();
    });
    std::printf("one measurement tick, fake line:          %.1f us (mean of %d)\n", tick / 1000, kTicks);

    return 0;
}
