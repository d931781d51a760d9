// The ports file: each line on its own and the file read as a whole. A mapping names an
// absolute one-word path and prints back to itself; the file's entries are exactly its first
// mapping line for each port; a file beyond the bound is refused whole. An input that starts
// with 0xff is repeated past the bound.
#include "fuzzcheck.h"
#include "ports/portsfile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

const std::string &scratchFile()
{
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("fuzz_portsfile." + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return (dir / "ports").string();
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (size > 1 && data[0] == 0xff) {
        const std::string unit = text.substr(1);
        text.clear();
        while (text.size() <= torma::kLongestPortsFile)
            text += unit;
    }

    // Past the bound only the refusal is of interest; its lines are the seed's, over and over.
    const auto lines = text.size() > torma::kLongestPortsFile ? std::vector<std::string_view>() : linesOf(text);
    for (const auto line : lines) {
        const auto parsed = torma::parsePortsLine(line);
        if (parsed.kind != torma::PortsLine::Kind::Mapping)
            continue;
        check(parsed.port >= 1 && parsed.port <= 255, "a mapping names COM1 to COM255", line);
        check(!parsed.path.empty() && parsed.path.front() == '/', "a mapping's path is absolute", line);
        for (unsigned char c : parsed.path)
            check(c > 0x20 && c != 0x7f, "a mapping's path is one word without control characters", line);
        const auto again = torma::parsePortsLine("COM" + std::to_string(parsed.port) + " = " + parsed.path);
        check(again.kind == parsed.kind && again.port == parsed.port && again.path == parsed.path,
              "a mapping prints back to itself", line);
    }

    if (std::FILE *f = std::fopen(scratchFile().c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const auto file = torma::readPortsFile(scratchFile());
    if (text.size() > torma::kLongestPortsFile) {
        check(!file.present && file.error == EFBIG && file.entries.empty(),
              "a file beyond the bound is refused whole", text.substr(0, 256));
        return 0;
    }
    check(file.present && file.error == 0, "a file within the bound is read", text);
    std::map<int, int> first; // port -> line
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto parsed = torma::parsePortsLine(lines[i]);
        if (parsed.kind == torma::PortsLine::Kind::Mapping)
            first.emplace(parsed.port, int(i) + 1);
    }
    check(file.entries.size() == first.size(), "each port named in the file has one entry", text);
    for (const auto &entry : file.entries) {
        const auto it = first.find(entry.port);
        check(it != first.end() && it->second == entry.line, "an entry is the first line naming its port", text);
        check(torma::parsePortsLine(lines[std::size_t(entry.line) - 1]).path == entry.path,
              "an entry's path is its line's, whole", text);
    }
    for (const auto &s : file.skipped)
        check(s.line >= 1 && std::size_t(s.line) <= lines.size() && !s.problem.empty(),
              "a skipped line is a line of the file, with its problem", text);
    return 0;
}
