/*
 * Turns the text of a ports file into a table of port numbers and device paths, and keeps the
 * lines it could not use along with the reason. readPortsFile takes in the whole file first, then
 * cuts it at newlines and hands each piece to parsePortsLine, which knows nothing of files or line
 * numbers. A bad line costs only itself, while a read failure leaves the table empty and sets
 * `error`.
 */
#include "portsfile.h"
#include "settings.h"
#include "trace.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torma {
namespace {


bool isBlank(char c) { return c == ' ' || c == '\t'; }

void skipBlanks(std::string_view &text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
}

// Splits the leading word off `text` and leaves `text` at the blank or stop character that ended
// it. The result is a view into the caller's line, so it must be copied to outlive that line.
std::string_view takeWord(std::string_view &text, std::string_view stops)
{
    std::size_t n = 0;
    while (n < text.size() && !isBlank(text[n]) && stops.find(text[n]) == std::string_view::npos)
        ++n;
    const auto word = text.substr(0, n);
    text.remove_prefix(n);
    return word;
}

PortsLine bad(std::string problem) { return {PortsLine::Kind::Bad, 0, {}, std::move(problem)}; }

} // namespace

PortsLine parsePortsLine(std::string_view line)
{
    // A file saved with CRLF line ends leaves a '\r' here, which the control character check below
    // would otherwise refuse.
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // Runs over the whole line, so a control character inside a comment makes the line bad too.
    // The cast keeps bytes from 0x80 up, such as UTF-8 text, from counting as negative where char
    // is signed.
    for (char c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            return bad("a control character");
    skipBlanks(line);
    if (line.empty() || line.front() == '#')
        return {};

    // '=' ends the name as a blank does, so "COM3=/dev/ttyS0" and "COM3 = /dev/ttyS0" both give
    // "COM3".
    const auto name = takeWord(line, "=");
    const auto port = parsePortName(name);
    if (!port)
        return bad("not a port name COM1 to COM255");
    skipBlanks(line);
    if (line.empty() || line.front() != '=')
        return bad("no '=' after the port name");
    line.remove_prefix(1);
    skipBlanks(line);
    // Without stop characters only a blank ends the path: '=' and '#' may occur inside it, and
    // "/dev/ttyS0#x" is one path, not a path and a comment.
    const auto path = takeWord(line, "");
    if (path.empty() || path.front() == '#')
        return bad("no path after '='");
    if (path.front() != '/')
        return bad("the path is not absolute");
    skipBlanks(line);
    if (!line.empty() && line.front() != '#')
        return bad("more than one word after '='");
    return {PortsLine::Kind::Mapping, *port, std::string(path), {}};
}

// The pointer leads into `entries`, so it holds only until that vector changes.
const PortsFile::Entry *PortsFile::find(int port) const
{
    for (const auto &entry : entries)
        if (entry.port == port)
            return &entry;
    return nullptr;
}

std::string lineName(const std::string &file, int line) { return file + ":" + std::to_string(line); }

std::string PortsFile::problem() const
{
    if (error == EFBIG)
        return "larger than 1 MiB, not a ports file";
    return std::strerror(error);
}

PortsFile readPortsFile(const std::string &path)
{
    PortsFile file;
    file.path = path;
    // O_NONBLOCK: a FIFO put in the file's place must not hold up an OPENCOM.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or folder is the normal case and leaves `error` at 0; other failures,
        // such as EACCES, are kept for problem().
        if (errno != ENOENT && errno != ENOTDIR)
            file.error = errno;
        return file;
    }
    struct stat st{};
    // When fstat fails, `st` is still all zero and not a directory, so the error becomes EINVAL.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        file.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return file;
    }
    // Read whole or not at all: a file cut at the bound would end in a cut line, which could
    // name a truncated path, perhaps another device. One byte past the bound shows a file that
    // grew since fstat.
    std::string text;
    ssize_t n = 0;
    if (st.st_size <= off_t(kLongestPortsFile)) {
        text.resize(kLongestPortsFile + 1);
        std::size_t got = 0;
        // Reads on until end of file, an error or a full buffer; a read broken off by a signal is
        // repeated. `n` keeps the last result, which tells an error from the end.
        while (got < text.size() && ((n = ::read(fd, text.data() + got, text.size() - got)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0)
                got += std::size_t(n);
        text.resize(got);
    }
    // Taken before close, which may change errno. `n` is still 0 when the file was too large to be
    // read at all.
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError) {
        file.error = readError;
        return file;
    }
    if (st.st_size > off_t(kLongestPortsFile) || text.size() > kLongestPortsFile) {
        file.error = EFBIG;
        return file;
    }
    file.present = true;

    std::string_view rest(text);
    for (int number = 1; !rest.empty(); ++number) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        // The last line may lack its newline: `end` is then npos, `line` is all that was left, and
        // `rest` becomes empty, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto parsed = parsePortsLine(line);
        if (parsed.kind == PortsLine::Kind::Bad) {
            file.skipped.push_back({number, parsed.problem, printable(std::string(line).c_str())});
        } else if (parsed.kind == PortsLine::Kind::Mapping) {
            if (const auto *earlier = file.find(parsed.port))
                file.skipped.push_back({number, "COM" + std::to_string(parsed.port) + " is named on line "
                                                    + std::to_string(earlier->line) + " already",
                                        printable(std::string(line).c_str())});
            else
                file.entries.push_back({parsed.port, parsed.path, number});
        }
    }
    return file;
}

} // namespace torma
