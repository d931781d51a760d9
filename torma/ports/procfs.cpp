/*
 * Answers questions about running programs by reading the tree under `proc` anew at each call and
 * keeping nothing between calls. Processes may end while they are being looked at, so an entry
 * that can no longer be read is left out instead of failing the whole call.
 */
#include "procfs.h"
#include "names.h"
#include "roots.h"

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
        // Entries whose names are not numbers are not processes, such as "self" or "meminfo".
        const auto pid = wholeNumber(it->path().filename().string());
        if (!pid)
            continue;
        Process p;
        p.pid = *pid;
        p.command = readSmallFile(it->path() / "comm");
        // An empty command means that comm could not be read, for instance because the process
        // ended after the folder was listed.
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
    bool shown = false;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().string() + "/children";
        if (::access(file.c_str(), R_OK) != 0)
            continue;
        // One readable list is enough to show that the kernel offers them. From here on an empty
        // result means "no children", whereas nullopt means "cannot tell".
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
    // Each argument ends with a NUL, so "agetty\0-\0linux\0" gives three elements. Empty arguments
    // in between are kept, and an unreadable file gives an empty list.
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        args.push_back(arg);
    return args;
}

std::vector<std::string> openFiles(const std::string &proc, int pid)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(proc + "/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        // Has its own error code because `ec` ends the loop: a descriptor closed since the listing
        // must not hide those after it.
        std::error_code ignored;
        const auto target = fs::read_symlink(it->path(), ignored);
        if (!ignored)
            files.push_back(target.string());
    }
    return files;
}

} // namespace torma
