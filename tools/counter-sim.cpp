// counter-sim: a simulated counter circuit on a pseudo-terminal. It sends readings as two
// bytes, high byte first, so that Frequenz can be tried without hardware.

#include "countersim_options.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace {

using namespace simtool;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char *kHelp = R"(Usage: counter-sim [OPTION]...
Simulates a counter circuit on a pseudo-terminal: every period it sends one reading,
a frequency in hertz from 0 to 65535, as two bytes, high byte first. The first line on
stdout is the device to use; point Frequenz at it with TORMA_COM1 (or any TORMA_COM<n>):

  counter-sim --link /tmp/com1 --sweep 0:90 &
  TORMA_COM1=/tmp/com1 frequenz

What it sends (one of them; the default is --sweep 0:90):
  --hz N              the same reading N every period
  --sweep A:B[:S]     from A to B and back in steps of S (default 1)
  --list N,N,...      these readings in turn, over and over
  --hex HEX[/HEX...]  these raw bytes every period (e.g. 000a, or 0 0a ff), the groups
                      apart by / in turn (0032/f0: a reading, then a byte alone); for tests

How:
  --period-ms MS      time between readings (default 1000)
  --count N           stop after N periods (default: run until stopped)
  --link PATH         also make PATH a symbolic link to the device (of what is there
                      already, only a link to a pseudo-terminal is replaced)
  --unplug-after S    after S seconds the device goes away, its path and link too
  --replug-after S    S seconds after it went away it comes back, at the same link
  --help              this text

Each new device path is printed on its own line. It ends on SIGINT or SIGTERM.
)";

} // namespace

int main(int argc, char **argv)
{
    program = "counter-sim";
    const SimOptions o = readSimOptions(argc, argv, kHelp);
    // The names bind by position to the members of SimOptions in their declared order, so a member
    // added or moved there must be matched here. They are references into o, which has to live as
    // long as the loop.
    const auto &[frames, periodMs, count, link, unplugAfter, replugAfter] = o;

    stopOnSignals();

    PtyDevice device(link);
    device.plug();

    const auto start = Clock::now();
    const auto period = std::chrono::milliseconds(periodMs);
    auto next = start;
    // An event that is not planned lies as far off as the clock can go, so the comparisons and the
    // min() in the loop need no separate case for it.
    constexpr auto never = Clock::time_point::max();
    auto unplugAt = unplugAfter ? start + std::chrono::seconds(*unplugAfter) : never;
    auto replugAt = never;

    // A period counts towards --count even while the device is away, since sent grows after send()
    // whatever the plug state.
    for (long sent = 0, frame = 0; !stopRequested && (count == 0 || sent < count);) {
        const auto now = Clock::now();
        if (now >= unplugAt) {
            device.unplug();
            unplugAt = never;
            if (replugAfter)
                replugAt = now + std::chrono::seconds(*replugAfter);
        }
        // Tested after the unplugging, so that with --replug-after 0 the device goes away and
        // comes back in the same pass.
        if (now >= replugAt) {
            device.plug();
            replugAt = never;
        }
        if (now >= next) {
            const auto &bytes = frames[std::size_t(frame)];
            device.send(bytes.data(), bytes.size());
            frame = (frame + 1) % long(frames.size());
            ++sent;
            // Added to the planned time, not to now, so small delays do not pile up. After a stall
            // the overdue readings follow at once, without a wait between them.
            next += period;
            continue;
        }
        const auto wake = std::min({next, unplugAt, replugAt});
        // All three times lie after now here, and next is finite, so the difference is positive
        // and cannot overflow. The cap splits a long period into waits of at most a second, with
        // stopRequested looked at in between.
        device.wait(std::min<Clock::duration>(wake - now, 1s));
    }
    return 0;
}
