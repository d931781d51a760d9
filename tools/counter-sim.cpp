// counter-sim: a simulated counter circuit on a pseudo-terminal. It sends readings as two
// bytes, high byte first, so that Frequenz can be tried without hardware.

#include "simtool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>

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
  --hex HEX           these raw bytes every period (e.g. 000a, or 0 0a ff); for tests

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


std::vector<unsigned char> readingBytes(long hz)
{
    return {static_cast<unsigned char>(hz >> 8), static_cast<unsigned char>(hz & 0xff)};
}

// "000a" is pairs of hexadecimal digits; "0 0a ff", bytes apart by spaces or commas, may have
// one digit each.
std::vector<unsigned char> hexBytes(std::string_view text)
{
    std::vector<std::string_view> parts;
    if (text.find_first_of(" ,") == std::string_view::npos) {
        if (text.empty() || text.size() % 2)
            fail("bad --hex (pairs of hexadecimal digits): " + std::string(text));
        for (std::size_t i = 0; i < text.size(); i += 2)
            parts.push_back(text.substr(i, 2));
    } else {
        for (auto spaced : split(text, ' '))
            for (auto part : split(spaced, ','))
                if (!part.empty())
                    parts.push_back(part);
    }
    std::vector<unsigned char> bytes;
    for (auto part : parts) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        if (part.size() > 2 || ec != std::errc() || end != part.data() + part.size())
            fail("bad --hex: " + std::string(text));
        bytes.push_back(static_cast<unsigned char>(value));
    }
    if (bytes.empty())
        fail("bad --hex: " + std::string(text));
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    program = "counter-sim";
    std::vector<std::vector<unsigned char>> frames;
    long periodMs = 1000;
    long count = 0;
    std::string link;
    std::optional<long> unplugAfter, replugAfter;

    parseOptions(argc, argv, kHelp, [&](std::string_view option, auto &value) {
        if (option == "--hz") {
            frames = {readingBytes(number(value(), 0, 65535, "--hz"))};
        } else if (option == "--sweep") {
            frames.clear();
            for (long hz : sweepArgument(value(), 65535))
                frames.push_back(readingBytes(hz));
        } else if (option == "--list") {
            frames.clear();
            for (auto part : split(value(), ','))
                frames.push_back(readingBytes(number(part, 0, 65535, "--list entry")));
        } else if (option == "--hex") {
            frames = {hexBytes(value())};
        } else if (option == "--period-ms") {
            periodMs = number(value(), 1, 3'600'000, "--period-ms");
        } else if (option == "--count") {
            count = number(value(), 0, 1'000'000'000, "--count");
        } else if (option == "--link") {
            link = value();
        } else if (option == "--unplug-after") {
            unplugAfter = number(value(), 0, 86400, "--unplug-after");
        } else if (option == "--replug-after") {
            replugAfter = number(value(), 0, 86400, "--replug-after");
        } else {
            return false;
        }
        return true;
    });
    if (frames.empty())
        for (long hz : sweep(0, 90, 1))
            frames.push_back(readingBytes(hz));

    stopOnSignals();

    Device device(link);
    device.plug();

    const auto start = Clock::now();
    const auto period = std::chrono::milliseconds(periodMs);
    auto next = start;
    constexpr auto never = Clock::time_point::max();
    auto unplugAt = unplugAfter ? start + std::chrono::seconds(*unplugAfter) : never;
    auto replugAt = never;

    for (long sent = 0, frame = 0; !stopRequested && (count == 0 || sent < count);) {
        const auto now = Clock::now();
        if (now >= unplugAt) {
            device.unplug();
            unplugAt = never;
            if (replugAfter)
                replugAt = now + std::chrono::seconds(*replugAfter);
        }
        if (now >= replugAt) {
            device.plug();
            replugAt = never;
        }
        if (now >= next) {
            const auto &bytes = frames[std::size_t(frame)];
            device.send(bytes.data(), bytes.size());
            frame = (frame + 1) % long(frames.size());
            ++sent;
            next += period;
            continue;
        }
        const auto wake = std::min({next, unplugAt, replugAt});
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        // Waiting on the master also drains whatever the other side sends back.
        pollfd p{device.fd(), POLLIN, 0};
        poll(&p, 1, int(std::min<long long>(waitMs, 1000)));
        device.drain();
    }
    return 0;
}
