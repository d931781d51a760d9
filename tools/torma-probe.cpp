// torma-probe: loads TORMA through the program's binding and obeys one command a line on
// standard input, answering each with one line on standard output. It tries the library where
// the window does not run (Windows without Qt, Wine) and lets tests drive it.
//
//   open COM1:9600,N,8,1   ->  open 1          (OPENCOM's result)
//   read 2                 ->  read 0 10 in 7 us  (READBYTE that many times, and how long they took)
//   rts 1 / dtr 0          ->  rts done / dtr done
//   close                  ->  close done
//
// End of input ends it. When TORMA cannot be loaded it says why on stderr and exits with 1.
#include "tormaline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

[[noreturn]] void reportAndExit(const std::string &reason)
{
    std::fprintf(stderr, "torma-probe: %s\n", reason.c_str());
    std::exit(EXIT_FAILURE);
}

void answer(const std::string &line)
{
    // One write a line, flushed: the reader waits for each answer.
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 || (argc == 2 && std::string(argv[1]).starts_with("-"))) {
        std::fprintf(stderr, "usage: torma-probe [LIBRARY]\n"
                             "Reads commands from stdin: open SETTINGS, read N, rts 0|1, dtr 0|1, close.\n");
        return argc == 2 && std::string(argv[1]) == "--help" ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    TormaLine line(reportAndExit, argc == 2 ? argv[1] : std::string());

    std::string text;
    while (std::getline(std::cin, text)) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        std::istringstream in(text);
        std::string command;
        in >> command;
        if (command.empty())
            continue;
        if (command == "open") {
            std::string settings;
            in >> settings;
            answer("open " + std::to_string(line.OPENCOM(settings)));
        } else if (command == "read") {
            int count = 0;
            if (!(in >> count) || count < 1 || count > 100000) {
                answer("error read needs a count from 1 to 100000");
                continue;
            }
            std::string bytes;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i)
                bytes += ' ' + std::to_string(line.READBYTE());
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            answer("read" + bytes + " in " + std::to_string(took.count()) + " us");
        } else if (command == "rts" || command == "dtr") {
            int on = 0;
            if (!(in >> on)) {
                answer("error " + command + " needs 0 or 1");
                continue;
            }
            if (command == "rts")
                line.RTS(std::int16_t(on));
            else
                line.DTR(std::int16_t(on));
            answer(command + " done");
        } else if (command == "close") {
            line.CLOSECOM();
            answer("close done");
        } else {
            answer("error unknown command " + command);
        }
    }
    return EXIT_SUCCESS;
}
