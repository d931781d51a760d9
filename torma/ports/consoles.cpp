// Reads /sys and /proc only.
#include "consoles.h"
#include "procfs.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace torma {
namespace {

namespace fs = std::filesystem;

// The service supervisors that start a getty in place of init, and keep it running.
bool supervisor(const std::string &command)
{
    return command == "runsvdir" || command == "runsv" || command == "s6-svscan" || command == "s6-supervise"
           || command == "supervise-daemon";
}

// The processes that may be a login getty. The init system starts each one and starts it again
// when it ends, itself (systemd, sysvinit's and busybox's inittab) or through a service
// supervisor that it runs: its children, and those supervisors' children, are the few
// processes to look at, where a busy machine has thousands. Where /proc shows no lists of
// children, every process is looked at.
std::vector<Process> gettyCandidates(const Roots &roots)
{
    auto found = children(roots.proc, 1);
    if (!found)
        return processes(roots.proc);
    std::vector<Process> all;
    std::set<int> seen;
    while (!found->empty()) {
        std::vector<Process> below;
        for (auto &p : *found) {
            if (!seen.insert(p.pid).second)
                continue;
            if (supervisor(p.command))
                if (auto more = children(roots.proc, p.pid))
                    below.insert(below.end(), more->begin(), more->end());
            all.push_back(std::move(p));
        }
        *found = std::move(below);
    }
    return all;
}

} // namespace

std::set<std::string> kernelConsoles(const Roots &roots)
{
    std::set<std::string> names;
    std::istringstream active(readSmallFile(roots.sys + "/class/tty/console/active"));
    for (std::string name; active >> name;)
        names.insert(name);
    std::ifstream consoles(roots.proc + "/consoles");
    for (std::string line; std::getline(consoles, line);)
        if (std::istringstream words(line); words >> line)
            names.insert(line);
    return names;
}

std::map<std::string, std::string> loginGettys(const Roots &roots)
{
    std::map<std::string, std::string> found;
    for (const auto &p : gettyCandidates(roots)) {
        if (!p.command.ends_with("getty"))
            continue;
        const std::string who = p.command + " (pid " + std::to_string(p.pid) + ")";
        for (std::string arg : arguments(roots.proc, p.pid)) {
            if (arg.starts_with("/dev/"))
                arg.erase(0, 5);
            if (arg.starts_with("tty"))
                found.emplace(arg, who);
        }
        std::error_code ec;
        const auto input = fs::read_symlink(roots.proc + "/" + std::to_string(p.pid) + "/fd/0", ec);
        if (!ec)
            found.emplace(input.filename().string(), who);
    }
    return found;
}

std::string Console::reason() const
{
    std::string text = kernelConsole ? "it carries the kernel console" : "";
    if (!getty.empty())
        text += (text.empty() ? "" : "; ") + std::string("a login getty runs on it: ") + getty;
    return text;
}

} // namespace torma
