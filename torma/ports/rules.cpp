// The rules that name the device of COMn on a Linux machine.
#include "rules.h"
#include "names.h"
#include "paths.h"
#include "trace.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace torma {
namespace {

// $HOME when it is absolute, as XDG_CONFIG_HOME must be; else the user database's home.
std::string homeFolder()
{
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return home;
    // getpwuid_r, not getpwuid: locate() may run beside another thread that looks up users.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // A return of 0 is not enough: a user without an entry also gives 0, with found left null.
    // pw_dir points into buffer, so it is copied into the returned string before buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

void traceSkipped(const PortsFile &file)
{
    // A missing file has error 0, so nothing is said of it here; fileState names it when no rule
    // matches.
    if (file.error)
        trace("%s not read: %s", escaped(file.path).c_str(), file.problem().c_str());
    for (const auto &s : file.skipped)
        trace("%s: skipped (%s): \"%s\"", escaped(lineName(file.path, s.line)).c_str(), s.problem.c_str(), s.text.c_str());
}

std::string fileState(const PortsFile &file)
{
    // An empty path marks the default PortsFile that userFile keeps when there is no home folder.
    if (file.path.empty())
        return "no user ports file (no home folder)";
    if (!file.present)
        return file.path + (file.error ? " not read (" + file.problem() + ")" : " missing");
    return "no COM line in " + file.path;
}

// `folder` + "/" + `name`, with one slash between them however many `folder` ends with ("/" as
// HOME gives "/.config", not "//.config").
std::string below(std::string folder, const std::string &name)
{
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + name;
}

} // namespace

std::string userPortsFile()
{
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return below(config, "torma/ports");
    const std::string home = homeFolder();
    return home.empty() ? std::string() : below(home, ".config/torma/ports");
}

std::string systemPortsFile(const Roots &roots) { return roots.etc + "/torma/ports"; }

std::optional<std::string> portVariable(int port)
{
    const std::string variable = "TORMA_COM" + std::to_string(port);
    // A variable set to nothing counts as unset, so locate goes on to the ports files.
    if (const char *path = std::getenv(variable.c_str()); path && *path)
        return path;
    return std::nullopt;
}

PortRules::PortRules(Roots roots) : m_roots(std::move(roots)) {}

const PortsFile &PortRules::userFile(bool traced)
{
    // Read at the first call and kept, so skipped lines are traced at most once, and only if the
    // call that reads is a traced one. Edits to the file are seen through a new PortRules, which
    // ports_linux.cpp makes for each locate.
    if (!m_user) {
        const std::string path = userPortsFile();
        m_user = path.empty() ? PortsFile{} : readPortsFile(path);
        if (traced)
            traceSkipped(*m_user);
    }
    return *m_user;
}

const PortsFile &PortRules::systemFile(bool traced)
{
    if (!m_system) {
        m_system = readPortsFile(systemPortsFile(m_roots));
        if (traced)
            traceSkipped(*m_system);
    }
    return *m_system;
}

const PortScan &PortRules::scan()
{
    if (!m_scan)
        m_scan = scanPorts(m_roots);
    return *m_scan;
}

// The first rule that names the port wins: the variable, the user's file, the system file, then
// the automatic numbering. Only the last can give an identity; the others leave it empty, so
// relocateLink returns their path unchanged.
Location PortRules::locate(int port, bool traced)
{
    const std::string name = "COM" + std::to_string(port);
    const auto say = [&](const Location &where, const std::string &what) {
        if (traced)
            trace("%s is %s (%s%s)", name.c_str(), escaped(where.path).c_str(), escaped(where.source).c_str(),
                  escaped(what).c_str());
        return where;
    };

    if (const auto path = portVariable(port))
        return say({*path, "TORMA_COM" + std::to_string(port), {}}, "");
    // The list is built before the loop starts, so both files are read, and their skipped lines
    // traced, even when the user's file names the port.
    for (const PortsFile *file : {&userFile(traced), &systemFile(traced)})
        if (const auto *entry = file->find(port))
            return say({entry->path, lineName(file->path, entry->line), {}}, "");

    const auto &found = scan();
    // Without the lower bound COM0 would pass the size test and index numbered with 0 - 1, which
    // wraps to a huge value. COM1 is numbered[0].
    if (port >= 1 && std::size_t(port) <= found.numbered.size()) {
        const auto &tty = found.numbered[std::size_t(port) - 1];
        const std::string identity = tty.identity();
        return say({tty.path, "automatic", identity},
                   ": " + tty.description() + (identity.empty() ? "" : "; found again through " + identity));
    }
    if (traced) {
        // Both files were read by the lookups above, so userFile() and systemFile() return the
        // kept results here and trace nothing again.
        trace("%s: no rule names a device (TORMA_COM%d unset; %s; %s; automatic numbering found %zu port%s)",
              name.c_str(), port, escaped(fileState(userFile())).c_str(), escaped(fileState(systemFile())).c_str(),
              found.numbered.size(), found.numbered.size() == 1 ? "" : "s");
        for (const auto &c : found.consoles)
            trace("%s not numbered: %s (torma-ports says how to free it)", escaped(c.tty.name).c_str(), escaped(c.reason()).c_str());
    }
    return {};
}

std::string relocateLink(const Location &where)
{
    if (where.identity.empty())
        return where.path;
    // Not back yet: the link itself, whose open fails with "no such device".
    const std::string resolved = resolvedPath(where.identity);
    // Traced only when the device came back under another name, say /dev/ttyUSB1 where it was
    // /dev/ttyUSB0; a link that leads nowhere yet, or to the old path, is no news.
    if (resolved != where.identity && resolved != where.path)
        trace("%s found again as %s through %s", escaped(where.path).c_str(), escaped(resolved).c_str(),
              escaped(where.identity).c_str());
    return resolved;
}

} // namespace torma
