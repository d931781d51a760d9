// The ports file: "COM<n> = <path>" a line, which names the device of COMn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torma {

// One line of a ports file as it was understood.
struct PortsLine
{
    enum class Kind { Empty, Mapping, Bad };
    Kind kind = Kind::Empty; // Empty: blank or a comment
    int port = 0;            // Mapping: n of COMn
    std::string path;        // Mapping: the device, absolute, possibly a symbolic link
    std::string problem;     // Bad: what is wrong, in a few English words
};

// "COM<n> = <path>", spaces or tabs free around '='; '#' starts a comment at the start of a
// line or after a space. A path is one word (device names have no spaces) and absolute.
PortsLine parsePortsLine(std::string_view line);

struct PortsFile
{
    struct Entry
    {
        int port;
        std::string path;
        int line; // from 1
    };
    struct Skipped
    {
        int line;
        std::string problem;
        std::string text; // printable
    };

    std::string path;
    bool present = false;  // it exists and was read
    int error = 0;         // why an existing file was not read (errno, EFBIG beyond kLongestPortsFile); 0 when read or missing
    std::vector<Entry> entries;
    std::vector<Skipped> skipped;

    // The first line that names COM<port>, or nullptr.
    const Entry *find(int port) const;
    // Why it was not read, in words: the system's text for `error`, or that it is too large.
    std::string problem() const;
};

// A ports file names a few ports. One larger than this is not one and is refused as a whole,
// never read in part.
constexpr std::size_t kLongestPortsFile = 1024 * 1024;

// Reads a ports file. A missing file is simply not there; one that exists but cannot be read
// (no permission, not a regular file) is not there either, with the reason in `error`. A later
// line for a port named before is skipped: the first line wins.
PortsFile readPortsFile(const std::string &path);

// "file:line" as sources and traces name a line.
std::string lineName(const std::string &file, int line);

} // namespace torma
