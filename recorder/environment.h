// What the recording needs of the system around it, apart from the serial line: the clocks and
// the wait between polls, whether it was asked to stop, standard error and the terminal, the
// locale's decimal mark, files, and the chart. One implementation a platform; tests give their
// own.
#pragma once

#include "plotseries.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace recorder {

// Where the rows go: standard output or a file.
class Output
{
public:
    enum class Result { Written, ReaderGone, Failed };
    virtual ~Output() = default;
    // Writes all of `text` or fails; ReaderGone when a pipe's reader has closed it.
    virtual Result write(std::string_view text) = 0;
    // Makes what was written durable; false on a failure (a pipe or terminal has nothing to sync
    // and succeeds). Without `wait` it may return before the sync is done, and a failure shows
    // at a later call.
    virtual bool sync(bool wait) = 0;
    // True when the reader of a pipe has gone, also before anything more is written.
    virtual bool readerGone() = 0;
    // The system's words for the last failure.
    virtual std::string reason() const = 0;
};

struct OpenedFile
{
    enum class Kind { Opened, Exists, Failed } kind = Kind::Failed;
    std::unique_ptr<Output> output;
    std::string reason;       // Failed: the system's words
    long long size = 0;       // appending: what the file held already
    std::string firstLine;    // appending: its first line (the first 200 bytes at most), no line end
    bool endsWithLineEnd = true; // appending: false when its last line is cut short
};

struct PlotInput
{
    std::string title;                     // the port and the start time
    std::chrono::system_clock::time_point start;
    std::chrono::seconds utcOffset{0};     // at the start
    std::vector<PlotSeries::Point> points; // elapsed ms since the start, hertz
};

class Environment
{
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Environment() = default;

    virtual SteadyTime now() = 0;
    virtual WallTime wallNow() = 0;
    // How far local time at `at` is ahead of UTC.
    virtual std::chrono::seconds utcOffset(WallTime at) = 0;
    // Waits until `deadline`; a stop request may end the wait early.
    virtual void sleepUntil(SteadyTime deadline) = 0;
    // True once SIGINT, SIGTERM or SIGHUP (Windows: Ctrl+C, Ctrl+Break, the console closed)
    // asked the recording to end.
    virtual bool stopRequested() = 0;

    // The locale's decimal mark ("." or "," or another).
    virtual std::string decimalPoint() = 0;
    // "\n", or "\r\n" where text files have that.
    virtual std::string_view lineEnd() = 0;

    virtual std::unique_ptr<Output> standardOutput() = 0;
    virtual bool exists(const std::string &path) = 0;
    // A new file (never an existing one), or with `append` an existing one at its end.
    virtual OpenedFile openFile(const std::string &path, bool append) = 0;

    // Standard error, UTF-8 text, and whether it is a terminal; whether standard output is one.
    virtual void writeError(std::string_view text) = 0;
    virtual bool errorIsTerminal() = 0;
    virtual bool outputIsTerminal() = 0;

    // What to try when `port` does not open, one line or more, each ending in a line end.
    virtual std::string portHint(const std::string &port) = 0;

    // Whether this build can draw charts, and drawing one into a PNG file; an empty result
    // means it was written, else why not.
    virtual bool canPlot() = 0;
    virtual std::string plot(const std::string &path, const PlotInput &input) = 0;
};

} // namespace recorder
