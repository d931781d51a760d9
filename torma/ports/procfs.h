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

// Where the open descriptors of `pid` lead (readlink of /proc/<pid>/fd/*); empty when /proc
// does not show them to this user.
std::vector<std::string> openFiles(const std::string &proc, int pid);

} // namespace torma
