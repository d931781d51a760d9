// counter-sim's options: NUL-separated arguments. What is accepted is in range and sends
// something; every number it took was written in decimal digits alone; --hz N sends N.
#include "countersim_options.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Thrown by the failure handler to leave readSimOptions, so that a refused command line ends this
// one input and not the whole fuzzing process.
struct Refused
{
};

bool digits(std::string_view text)
{
    // The test for empty is needed because all_of is true of an empty range. Signs and blanks fail
    // too, so "+5" is not a number here.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool digitParts(std::string_view text, char separator)
{
    const auto parts = simtool::split(text, separator);
    return std::all_of(parts.begin(), parts.end(), [](std::string_view part) { return digits(part); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    simtool::program = "counter-sim";
    simtool::failing = [](const std::string &) { throw Refused{}; };

    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> args{"counter-sim"};
    // "a", NUL, "b" gives two arguments: at goes 0, 2, 4 and stops beyond the size of 3. Because
    // of the <=, empty input still gives one empty argument. With the program's name the list
    // stops at 16.
    for (std::size_t at = 0; at <= input.size() && args.size() < 16;) {
        const auto end = std::min(input.find('\0', at), input.size());
        args.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    for (const auto &a : args)
        if (a == "--help" || a == "-h")
            return 0; // prints the help and ends the program, as it should
    // These pointers lead into the strings of args, which must not change from here on.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    simtool::SimOptions o;
    try {
        o = simtool::readSimOptions(int(args.size()), argv.data(), "");
    } catch (const Refused &) {
        return 0;
    }

    check(!o.frames.empty(), "it sends something", input);
    for (const auto &frame : o.frames)
        check(!frame.empty(), "each period sends at least a byte", input);
    check(o.periodMs >= 1 && o.periodMs <= 3'600'000, "the period is in range", input);
    check(o.count >= 0 && o.count <= 1'000'000'000, "the count is in range", input);
    check(!o.unplugAfter || (*o.unplugAfter >= 0 && *o.unplugAfter <= 86400), "--unplug-after is in range", input);
    check(!o.replugAfter || (*o.replugAfter >= 0 && *o.replugAfter <= 86400), "--replug-after is in range", input);

    static const std::set<std::string_view> numbers{"--hz", "--period-ms", "--count", "--unplug-after", "--replug-after"};
    std::string lastFrames, lastValue;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view option = args[i];
        // A link's path may be any text, so its value is skipped unchecked.
        if (option == "--link") {
            ++i;
            continue;
        }
        // Options come in pairs with their values. Were an option accepted without one, at() would
        // throw and the fuzzer would report it.
        const std::string_view value = args.at(i + 1);
        ++i;
        if (numbers.count(option))
            check(digits(value), "a number is decimal digits alone", input);
        else if (option == "--list")
            check(digitParts(value, ','), "a list's readings are decimal digits alone", input);
        else if (option == "--sweep")
            check(digitParts(value, ':'), "a sweep's numbers are decimal digits alone", input);
        // Where several of these four are given, the last one is taken to decide the frames, so
        // only that one is remembered.
        if (option == "--hz" || option == "--list" || option == "--sweep" || option == "--hex") {
            lastFrames = option;
            lastValue = value;
        }
    }
    if (lastFrames == "--hz") {
        const long hz = std::stol(lastValue);
        // For example 258 must give the single frame 01 02.
        check(o.frames.size() == 1 && o.frames[0] == std::vector<unsigned char>{static_cast<unsigned char>(hz >> 8),
                                                                                 static_cast<unsigned char>(hz & 0xff)},
              "--hz N sends N, high byte first", input);
    }
    return 0;
}
