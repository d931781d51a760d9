/*
 * Builds a plain-text report on the numbered serial ports of this machine and writes it to a
 * stream. report() collects the port numbers to show, has one Reporter turn each into a Line, and
 * prints these as a table; after it come the consoles and phantom ports left out of the numbering,
 * the state of the two ports files, and hints on programs that take ports away. The Reporter lists
 * the open files of other processes once, when it is made, so its lines are judged against the
 * same snapshot. The environment is read separately by namedByEnvironment(), whose result the
 * caller passes to report().
 */
#include "portsreport.h"
#include "device/terminal.h"
#include "paths.h"
#include "ports/brltty.h"
#include "ports/names.h"
#include "ports/procfs.h"
#include "ports/raspberrypi.h"
#include "reporttable.h"
#include "settings.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Declared at global scope on purpose: inside namespace ports the same line would declare another
// variable, not the C library's.
extern char **environ;

namespace ports {
namespace {

namespace fs = std::filesystem;
using torma::PortRules;
using torma::TtyInfo;

constexpr int kAlwaysShown = 9;

// What a failed stat() of the device says: "no such device" for a missing one, else the
// reason with its errno name, such as "cannot look at it: Permission denied (EACCES)".
std::string statProblem(int error)
{
    if (error == ENOENT)
        return "no such device";
    // strerrorname_np() is a GNU extension that returns null for an error number it does not know;
    // the bare number is printed then.
    const char *name = strerrorname_np(error);
    return std::string("cannot look at it: ") + std::strerror(error) + " (" + (name ? name : std::to_string(error)) + ")";
}

// Programs by the files they hold open, as far as /proc shows them to this user.
std::map<std::string, std::vector<std::string>> holders(const std::string &proc)
{
    std::map<std::string, std::vector<std::string>> held;
    const int self = getpid();
    for (const auto &p : torma::processes(proc)) {
        // This tool's own open files must not make a port look taken.
        if (p.pid == self)
            continue;
        // A process may have one file open on several descriptors; the set lets it be listed once
        // per file. The test for a leading slash drops entries that are not paths, such as sockets
        // and pipes.
        std::set<std::string> once;
        for (const auto &file : torma::openFiles(proc, p.pid))
            if (file.starts_with("/") && once.insert(file).second)
                held[file].push_back(torma::printable(p.command.c_str()) + " (pid " + std::to_string(p.pid) + ")");
    }
    return held;
}

std::string join(const std::vector<std::string> &parts, const char *separator)
{
    std::string text;
    // The separator depends on text being empty, not on the position, so empty parts at the start
    // leave no separator behind: "", "a", "b" with ", " gives "a, b".
    for (const auto &part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

// One row of the table. An empty `what` marks a port that no rule names, and writeLines() then
// prints a shorter row; a line for a named device must therefore put something there, if only "-".
struct Line
{
    std::string port, device, source, what, access;
};

// Describes one port at a time from the rules, the user's rights and the open files seen at
// construction. It keeps references to the rules and the user, so both must outlive it.
class Reporter
{
public:
    Reporter(PortRules &rules, const User &user) : m_rules(rules), m_user(user), m_held(holders(rules.roots().proc))
    {
        std::error_code ec;
        // what() compares this with the parent folder of a resolved path, so it has to be resolved
        // as well. On failure canonical() gives an empty path, which no absolute target's parent
        // equals, and the tty descriptions are skipped.
        m_devRoot = fs::canonical(rules.roots().dev, ec).string();
    }

    // Goes from the rule to the device in stages and returns at the first that settles the matter:
    // no rule, a relative path, a missing device. Only a device that could be looked at reaches
    // what() and access().
    Line line(int port)
    {
        const auto where = m_rules.locate(port);
        Line line{"COM" + std::to_string(port), "-", "no rule names a device", "", ""};
        if (where.path.empty())
            return line;
        line.source = torma::escaped(where.source == "automatic" ? "automatic" : "from " + where.source);
        // What TORMA looks at before it opens, through the same function.
        const torma::TerminalNode node = torma::inspectTerminal(where.path, m_rules.roots().sys);
        if (node.verdict == torma::TerminalNode::Verdict::Relative) {
            // Not taken against this tool's current directory, as TORMA does not take it.
            line.device = torma::escaped(where.path);
            line.what = "-";
            line.access = "refused: " + node.refusal();
            return line;
        }
        // The path is shown with its destination only when the two differ, as for a link:
        // "/tmp/com1 -> /dev/pts/3". The later lookups by device name and by open file use the
        // resolved target.
        const std::string target = torma::resolvedPath(where.path);
        line.device = torma::escaped(where.path) + (target != where.path ? " -> " + torma::escaped(target) : "");
        if (node.verdict == torma::TerminalNode::Verdict::Missing) {
            line.what = "-";
            line.access = statProblem(node.error);
            return line;
        }
        line.what = torma::escaped(what(target, node.node));
        line.access = torma::escaped(access(where.path, target, node));
        return line;
    }

private:
    std::string what(const std::string &target, const struct stat &st)
    {
        const fs::path t(target);
        const std::string name = t.filename().string();
        std::error_code ec;
        // Only names directly in the device folder that sysfs also lists as ttys are described
        // here. /dev/ttyS0 can qualify; /dev/pts/3 has /dev/pts as its parent and falls through to
        // the file type tests.
        if (t.parent_path() == m_devRoot && fs::exists(m_rules.roots().sys + "/class/tty/" + name, ec)) {
            const TtyInfo tty = torma::describeTty(m_rules.roots(), name);
            // "Below" refers to the "Not numbered" section, which report() writes from the same
            // scan().
            for (const auto &console : m_rules.scan().consoles)
                if (console.tty.name == name)
                    return tty.description() + ", the machine's console (below)";
            return tty.kind == TtyInfo::Kind::Other && torma::numbered(name, "tty") ? "virtual console" : tty.description();
        }
        if (S_ISCHR(st.st_mode))
            return isPseudoTerminal(st) ? "pseudo-terminal" : "character device " + name;
        if (S_ISREG(st.st_mode))
            return "plain file";
        if (S_ISDIR(st.st_mode))
            return "folder";
        return "not a device";
    }

    // Gives the first obstacle found: the refusal of the node itself, then missing rights, then
    // another program that holds it. "usable" means that none of these was seen; a holder that
    // /proc hides from this user goes unnoticed.
    std::string access(const std::string &path, const std::string &target, const torma::TerminalNode &node)
    {
        if (node.verdict != torma::TerminalNode::Verdict::Terminal)
            return node.refusal();
        const struct stat &st = node.node;
        if (const std::string problem = permissionProblem(path, st, m_user); !problem.empty())
            return problem;
        // The map is keyed by the paths found among the open files, so the resolved target is
        // looked up, not a link that leads to it.
        if (const auto it = m_held.find(target); it != m_held.end())
            return "held by another program: " + join(it->second, ", ");
        return "usable";
    }

    bool isPseudoTerminal(const struct stat &st) const
    {
        // The UNIX98 pseudo-terminal slaves' majors, 136 to 143.
        return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    }

    PortRules &m_rules;
    const User &m_user;
    std::map<std::string, std::vector<std::string>> m_held;
    std::string m_devRoot;
};

// "ttyS1 to ttyS31" for names in a row, such as the phantom ports of a PC.
std::string runs(const std::vector<std::string> &names)
{
    // Parts a name into its prefix and trailing number: "ttyS31" gives "ttyS" and 31, and a name
    // without trailing digits gives -1.
    const auto split = [](const std::string &name) {
        std::size_t digits = name.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
            --digits;
        // Reading at most nine digits keeps stol() from throwing on an overlong number.
        const long n = digits < name.size() ? std::stol(name.substr(digits, 9)) : -1;
        return std::pair{name.substr(0, digits), n};
    };
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < names.size();) {
        const auto [prefix, first] = split(names[i]);
        std::size_t j = i + 1;
        // Extends the run while the prefix stays the same and the number grows by one. With ttyS1,
        // ttyS2, ttyS3, ttyS5, j stops at 3, giving "ttyS1 to ttyS3", and the next round gives
        // "ttyS5". A run of two is written out as two names. Only neighbours are compared, so
        // names out of order are not merged.
        while (first >= 0 && j < names.size() && split(names[j]) == std::pair{prefix, first + long(j - i)})
            ++j;
        parts.push_back(j - i > 2 ? names[i] + " to " + names[j - 1] : join({names.begin() + long(i), names.begin() + long(j)}, " "));
        i = j;
    }
    return join(parts, " ");
}

// A port that no rule names has its device "-" and the reason as one last cell.
void writeLines(std::ostream &out, const std::vector<Line> &lines)
{
    std::vector<std::vector<std::string>> rows;
    for (const auto &l : lines)
        rows.push_back(l.what.empty() ? std::vector<std::string>{l.port, l.device + "  " + l.source}
                                      : std::vector<std::string>{l.port, l.device, l.source, l.what, l.access});
    writeTable(out, rows);
}

// Builds the steps in the order to take them, the kernel command line before the getty. A PC whose
// console has both gets two steps joined by "; ". When no step applies the result is empty, and
// report() leaves out "To free it".
std::string howToFree(const torma::Console &console, const torma::Roots &roots)
{
    const std::string &name = console.tty.name;
    std::vector<std::string> steps;
    // A Pi has no GRUB: its kernel command line is cmdline.txt on the boot partition, which
    // Raspberry Pi OS's raspi-config edits (and turns the getty off with it).
    std::error_code ec;
    const bool pi = torma::raspberryPi(roots);
    const bool raspiConfig = pi && fs::exists(roots.usr + "/bin/raspi-config", ec);
    if (raspiConfig)
        steps.push_back("sudo raspi-config, Interface Options, Serial Port: login shell No, serial hardware Yes; reboot");
    else if (pi && console.kernelConsole)
        steps.push_back("remove console=" + name + " (or console=serial0,...) from the kernel command line in cmdline.txt"
                        " on the boot partition (/boot/firmware/cmdline.txt on Debian's images), reboot");
    else if (console.kernelConsole)
        steps.push_back("remove console=" + name + " from GRUB_CMDLINE_LINUX in /etc/default/grub, sudo update-grub, reboot");
    // Left out with raspi-config, since answering No to the login shell there already turns the
    // getty off.
    if (!console.getty.empty() && !raspiConfig)
        steps.push_back("sudo systemctl disable --now serial-getty@" + name + ".service");
    return join(steps, "; ");
}

// USB devices plugged in, by "vendor:product", from sysfs; they are there even when a program
// took the interface and no tty is left.
std::set<std::string> usbDevices(const torma::Roots &roots)
{
    // A set, so two identical adapters give one entry and later one hint.
    std::set<std::string> ids;
    std::error_code ec;
    // With the error code passed in, an unreadable folder ends the loop instead of throwing, and
    // what was gathered so far is returned. Entries without an idVendor, such as the interfaces of
    // a device, are skipped.
    for (fs::directory_iterator it(roots.sys + "/bus/usb/devices", ec), end; !ec && it != end; it.increment(ec)) {
        const auto vendor = torma::readSmallFile(it->path() / "idVendor");
        if (!vendor.empty())
            ids.insert(vendor + ":" + torma::readSmallFile(it->path() / "idProduct"));
    }
    return ids;
}

// Collects the hints before writing, so that the heading appears only when there is something to
// put under it.
void writeHints(std::ostream &out, PortRules &rules)
{
    const auto &roots = rules.roots();
    std::vector<std::string> hints;

    std::error_code ec;
    if (torma::brlttyInstalled(roots)) {
        // Each id is cut at its colon again: "1234:abcd" is passed on as "1234" and "abcd".
        for (const auto &id : usbDevices(roots))
            if (const auto chip = torma::brlttyClaims(roots, id.substr(0, id.find(':')), id.substr(id.find(':') + 1)))
                hints.push_back("brltty is installed and a " + *chip + " (" + id
                                + ") is plugged in: brltty takes it for a braille display and its port vanishes"
                                  " a second after plugging in. Fix: sudo apt remove brltty");
    }
    for (const auto &console : rules.scan().consoles)
        if (!console.getty.empty())
            hints.push_back("a login console runs on " + console.tty.name + ": " + console.getty
                            + ". Fix: sudo systemctl disable --now serial-getty@" + console.tty.name + ".service");

    bool modemManager = false;
    for (const auto &p : torma::processes(roots.proc))
        modemManager = modemManager || p.command == "ModemManager";
    // A running ModemManager is worth a hint only if a ttyACM device is present, so sysfs is
    // searched for one first.
    if (modemManager) {
        std::vector<std::string> acm;
        for (fs::directory_iterator it(roots.sys + "/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (torma::numbered(name, "ttyACM"))
                acm.push_back(name);
        }
        // A directory iterator gives names in no particular order.
        std::sort(acm.begin(), acm.end(), torma::naturalLess);
        if (!acm.empty())
            hints.push_back("ModemManager is running and " + join(acm, ", ")
                            + " is a CDC-ACM device: it probes such devices for some seconds after plugging in."
                              " Fix: sudo systemctl disable --now ModemManager");
    }

    if (hints.empty())
        return;
    out << "\nWhat takes ports away here:\n";
    for (const auto &hint : hints)
        out << "  " << torma::escaped(hint) << '\n';
}

// Tells three states apart: read, there but not readable, and missing, which is what remains when
// the file is neither present nor has an error.
void writeFile(std::ostream &out, const torma::PortsFile &file, const char *what)
{
    out << "  " << what << ' ' << (file.path.empty() ? "(no home folder)" : torma::escaped(file.path)) << ": ";
    if (file.present)
        out << file.entries.size() << (file.entries.size() == 1 ? " port" : " ports") << " named, "
            << file.skipped.size() << (file.skipped.size() == 1 ? " line" : " lines") << " skipped\n";
    else if (file.error)
        out << "not read: " << file.problem() << '\n';
    else
        out << "missing\n";
}

} // namespace

std::vector<int> namedByEnvironment()
{
    std::vector<int> ports;
    // environ itself can be null, for instance after clearenv(), hence the test of e before *e.
    for (char **e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto equals = entry.find('=');
        // Variables set to nothing are passed over, as is an entry without "=". In
        // "TORMA_COM12=/dev/ttyS0" the "=" is at 11, so substr(6, 5) below yields "COM12". The
        // prefix test ensures that equals is at least 6 and the subtraction cannot wrap.
        if (!entry.starts_with("TORMA_") || equals == std::string_view::npos || equals + 1 == entry.size())
            continue;
        if (const auto port = torma::parsePortName(entry.substr(6, equals - 6)))
            ports.push_back(*port);
    }
    return ports;
}

void report(std::ostream &out, PortRules &rules, const User &user, const std::vector<int> &environmentPorts)
{
    // The set sorts the ports and drops repeats, so a port named in the environment and in both
    // files still gets one line.
    std::set<int> shown;
    for (int port = 1; port <= kAlwaysShown; ++port)
        shown.insert(port);
    shown.insert(environmentPorts.begin(), environmentPorts.end());
    for (const auto *file : {&rules.userFile(), &rules.systemFile()})
        for (const auto &entry : file->entries)
            shown.insert(entry.port);

    // Made once for all ports, as its constructor goes through the open files of the processes in
    // /proc.
    Reporter reporter(rules, user);
    std::vector<Line> lines;
    for (int port : shown)
        lines.push_back(reporter.line(port));
    writeLines(out, lines);

    // Both lists hold ttys kept out of the numbering; the section is dropped when both are empty.
    const auto &scan = rules.scan();
    if (!scan.consoles.empty() || !scan.phantoms.empty()) {
        out << "\nNot numbered:\n";
        for (const auto &console : scan.consoles) {
            out << "  " << torma::escaped(console.tty.name) << ": " << torma::escaped(console.tty.description())
                << "; " << torma::escaped(console.reason()) << ", so it is the machine's console, not a free port.";
            if (const auto steps = howToFree(console, rules.roots()); !steps.empty())
                out << " To free it: " << torma::escaped(steps);
            out << '\n';
        }
        if (!scan.phantoms.empty())
            out << "  " << torma::escaped(runs(scan.phantoms)) << ": " << (scan.phantoms.size() == 1 ? "an 8250 port" : "8250 ports")
                << " with no UART behind " << (scan.phantoms.size() == 1 ? "it" : "them") << '\n';
    }

    out << "\nPorts files (first line for a port wins; TORMA_COM<n> wins over both):\n";
    writeFile(out, rules.userFile(), "user");
    writeFile(out, rules.systemFile(), "system");
    for (const auto *file : {&rules.userFile(), &rules.systemFile()})
        for (const auto &s : file->skipped)
            out << "  " << torma::escaped(torma::lineName(file->path, s.line)) << ": skipped (" << s.problem << "): \"" << s.text << "\"\n";

    writeHints(out, rules);
}

} // namespace ports
