// frequenz-record: the counter's readings as rows of a CSV file.
#include "platform.h"
#include "recording.h"
#include "tormaline.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    const auto environment = recorder::systemEnvironment();
    TormaLine line([&](const std::string &reason) {
        environment->writeError("frequenz-record: Die Bibliothek TORMA kann nicht geladen werden: " + reason + "\n");
        std::exit(recorder::kFailed);
    });
    return recorder::runProgram(recorder::commandLine(argc, argv), line, *environment);
}
