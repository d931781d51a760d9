/*
 * Turns the text files and links below a /proc tree, whose root the caller passes, into lists of
 * processes, arguments, open files and locks. Processes come and go during the reading, so an
 * entry that vanishes midway is left out and does not fail the call. Where "none" must differ from
 * "not shown" the result is an optional: gettyCandidates asks children() first and falls back to
 * processes() when it gives nothing.
 */
#include "procfs.h"
#include "names.h"
#include "roots.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace torma {

namespace fs = std::filesystem;

std::vector<Process> processes(const std::string &proc)
{
    std::vector<Process> list;
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        // Only entries that are whole numbers are processes: "612" is taken, "self" and "uptime"
        // are passed over.
        const auto pid = wholeNumber(it->path().filename().string());
        if (!pid)
            continue;
        Process p;
        p.pid = *pid;
        p.command = readSmallFile(it->path() / "comm");
        if (!p.command.empty())
            list.push_back(std::move(p));
    }
    return list;
}

std::optional<std::vector<Process>> children(const std::string &proc, int pid)
{
    const std::string tasks = proc + "/" + std::to_string(pid) + "/task";
    std::error_code ec;
    fs::directory_iterator it(tasks, ec);
    if (ec)
        return std::nullopt;
    std::vector<Process> list;
    // Tells a process without children, whose list is readable but empty, from a /proc without
    // such lists, where the caller has to look elsewhere.
    bool shown = false;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().string() + "/children";
        if (::access(file.c_str(), R_OK) != 0)
            continue;
        shown = true;
        std::istringstream pids(readSmallFile(file));
        for (int child; pids >> child;) {
            Process p;
            p.pid = child;
            p.command = readSmallFile(proc + "/" + std::to_string(child) + "/comm");
            if (!p.command.empty())
                list.push_back(std::move(p));
        }
    }
    if (!shown)
        return std::nullopt;
    return list;
}

std::vector<std::string> arguments(const std::string &proc, int pid)
{
    std::vector<std::string> args;
    std::ifstream cmdline(proc + "/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    // A NUL ends each argument: "agetty", NUL, "tty1", NUL gives two elements, with no empty one
    // after the last. A cmdline that cannot be opened gives an empty list.
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        args.push_back(arg);
    return args;
}

std::optional<std::vector<std::string>> openFiles(const std::string &proc, int pid)
{
    std::vector<std::string> files;
    std::error_code ec;
    fs::directory_iterator it(proc + "/" + std::to_string(pid) + "/fd", ec);
    if (ec)
        return ec == std::errc::no_such_file_or_directory ? std::optional(files) : std::nullopt;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which ends the loop: a descriptor closed since it was listed costs
        // only its own entry.
        std::error_code ignored;
        const auto target = fs::read_symlink(it->path(), ignored);
        if (!ignored)
            files.push_back(target.string());
    }
    return files;
}

std::vector<FileLock> fileLocks(const std::string &proc)
{
    // "1: FLOCK  ADVISORY  WRITE 612 00:05:1043 0 EOF": the device's major and minor in hex,
    // the inode in decimal; "1: -> FLOCK ..." a process waiting for that lock.
    std::vector<FileLock> locks;
    std::ifstream list(proc + "/locks");
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.size() < 3 || fields[1] == "->")
            continue;
        // Finds the device field by its form and takes the pid from the field before it: in the
        // example above WRITE and 612 do not match, 00:05:1043 gives major 0, minor 5 and inode
        // 1043, and the pid is 612.
        for (std::size_t i = 3; i < fields.size(); ++i) {
            unsigned major = 0, minor = 0;
            unsigned long long inode = 0;
            char end = 0;
            // Exactly 3: a fourth conversion would mean that more text follows the inode.
            if (std::sscanf(fields[i].c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &end) != 3)
                continue;
            FileLock lock;
            lock.kind = fields[1];
            lock.pid = wholeNumber(fields[i - 1]).value_or(-1);
            lock.major = major;
            lock.minor = minor;
            lock.inode = inode;
            locks.push_back(std::move(lock));
            break;
        }
    }
    return locks;
}

} // namespace torma
