// What /proc shows of the running programs, for the gettys that hold a console and the
// programs that hold a port.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace torma {

// A running process as /proc shows it.
struct Process
{
    int pid = 0;
    std::string command; // comm
};

std::vector<Process> processes(const std::string &proc);

// The children of `pid`, of all its threads (/proc/<pid>/task/<tid>/children), with their
// commands; nothing when /proc does not show these lists (a kernel without them, a fixture).
std::optional<std::vector<Process>> children(const std::string &proc, int pid);

// The command line of `pid`, one argument an element.
std::vector<std::string> arguments(const std::string &proc, int pid);

// Where the open descriptors of `pid` lead (readlink of /proc/<pid>/fd/*); nothing when /proc
// does not show them to this user (another user's process), an empty list for a process that
// has ended meanwhile.
std::optional<std::vector<std::string>> openFiles(const std::string &proc, int pid);

// A lock that /proc/locks lists, readable by every user: which process holds it on which file,
// named by its file system's device and its inode.
struct FileLock
{
    std::string kind;            // "FLOCK", "POSIX", "OFDLCK", "LEASE", ...
    int pid = -1;                // -1 where the kernel names none (a lock of an open file description)
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
};

// The locks held now; those that processes wait for ("->") are left out.
std::vector<FileLock> fileLocks(const std::string &proc);

} // namespace torma
