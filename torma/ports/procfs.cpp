#include "procfs.h"
#include "names.h"
#include "roots.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace torma {

namespace fs = std::filesystem;

std::vector<Process> processes(const std::string &proc)
{
    std::vector<Process> list;
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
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

std::vector<std::string> arguments(const std::string &proc, int pid)
{
    std::vector<std::string> args;
    std::ifstream cmdline(proc + "/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        args.push_back(arg);
    return args;
}

std::vector<std::string> openFiles(const std::string &proc, int pid)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(proc + "/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        const auto target = fs::read_symlink(it->path(), ignored);
        if (!ignored)
            files.push_back(target.string());
    }
    return files;
}

} // namespace torma
