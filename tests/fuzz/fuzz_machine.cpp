// The automatic numbering and torma-ports' report over a machine that the input describes:
// ttys of the serial core (some phantoms), USB adapters, virtual consoles and pseudo-terminals,
// the kernel's consoles, processes (gettys among them, started by init, by a supervisor or
// by hand), a system ports file and TORMA_COM<n> values, with names of any bytes. The machine
// is laid out twice, in opposite orders, and must be numbered the same both times; no console,
// no tty that a getty serves and nothing but a UART or a USB adapter gets a number; the report
// has one table line for each port shown and no control character but its line ends.
#include "fuzzcheck.h"
#include "portsreport.h"
#include "ports/portscan.h"
#include "ports/rules.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Chooses which sysfs layout layOut() builds. describe() casts a number from 0 to 2 to this type,
// so a new kind needs that range widened too.
enum class TtyKind { Uart, Usb, Virtual };

// describe() fills in the fields whatever the kind, and layOut() reads the ones its kind needs.
// The name is unique within a machine, which lets the checks look a tty up by it.
struct Tty
{
    TtyKind kind;
    std::string name;
    int type = 0;          // Uart: the serial core's type, 0 a phantom
    int socket = 1;        // Usb: its place on the bus
    bool byId = false;     // Usb
    std::string vendor, product, serial;
    bool node = true;      // its /dev node exists
};

// layOut() turns this into a /proc/<pid> directory, and consolesOf() works out from the same data
// which ttys the process rules out.
struct Proc
{
    int pid;
    std::string command;
    std::vector<std::string> args;
    std::string standardInput; // a tty name, or ""
    int parent;                // 0: none listed, 1: init, else a supervisor's pid
};

// The one description that both the trees on disk and the expected answers come from. It is not
// changed after describe(), and so the two layouts differ in order alone.
struct Machine
{
    std::vector<Tty> ttys;
    std::vector<std::string> active; // /sys/class/tty/console/active
    std::vector<std::string> consoles; // /proc/consoles
    std::vector<Proc> procs;
    bool childrenLists = false; // /proc lists children
    std::string portsFile;
    std::vector<std::pair<int, std::string>> variables; // TORMA_COM<n>
};

// A name of a few bytes, any but '/' and NUL; often one of the real prefixes.
std::string ttyName(FuzzedDataProvider &in)
{
    // The empty prefix allows names made of random bytes alone.
    static const char *const prefixes[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "tty", "pts", "ptmx", ""};
    std::string name = prefixes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(prefixes) - 1)];
    if (in.ConsumeBool())
        name += std::to_string(in.ConsumeIntegralInRange(0, 40));
    else
        name += in.ConsumeRandomLengthString(6);
    // The name becomes one component of a path, which neither byte can be part of.
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }), name.end());
    // The first three would not name an entry of their own, and "console" is where layOut() puts
    // the list of active consoles. The substitute may repeat an earlier name; describe() drops
    // such repeats.
    if (name.empty() || name == "." || name == ".." || name == "console")
        name = "ttyS0";
    return name;
}

// Draws the values in a fixed order, so the same input gives the same machine. When the input runs
// out the provider goes on with minimum or empty values, so a short input still describes a whole
// machine.
Machine describe(FuzzedDataProvider &in)
{
    Machine m;
    std::set<std::string> names;
    const int ttys = in.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < ttys; ++i) {
        Tty t;
        t.kind = TtyKind(in.ConsumeIntegralInRange(0, 2));
        t.name = ttyName(in);
        // Two ttys of one name would share their directory and links, and the order of laying out
        // would then decide which one's contents remain.
        if (!names.insert(t.name).second)
            continue;
        t.type = in.ConsumeIntegralInRange(0, 40);
        t.socket = in.ConsumeIntegralInRange(1, 12);
        t.byId = in.ConsumeBool();
        t.vendor = in.ConsumeRandomLengthString(6);
        t.product = in.ConsumeRandomLengthString(10);
        t.serial = in.ConsumeRandomLengthString(10);
        // One value in eight leaves the device node out.
        t.node = in.ConsumeIntegralInRange(0, 7) != 0;
        m.ttys.push_back(std::move(t));
    }
    std::vector<std::string> all(names.begin(), names.end());
    // The kernel's console lists name real ttys, which have no blanks in their names.
    std::vector<std::string> plain;
    // Both console lists are text with blanks between fields, so a name with a blank in it would
    // read back as a different one.
    for (const auto &name : all)
        if (std::none_of(name.begin(), name.end(), [](unsigned char c) { return c <= 0x20; }))
            plain.push_back(name);
    // Without a plain name it falls back on ttyS0, which need not be a tty of this machine; a
    // console list may thus name one that is absent.
    const auto somePlainTty = [&] { return plain.empty() ? std::string("ttyS0") : plain[in.ConsumeIntegralInRange<std::size_t>(0, plain.size() - 1)]; };
    const auto someTty = [&] { return all.empty() ? std::string("ttyS0") : all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)]; };
    for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i)
        m.active.push_back(somePlainTty());
    for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i)
        m.consoles.push_back(somePlainTty());

    m.childrenLists = in.ConsumeBool();
    static const char *const commands[] = {"agetty", "getty", "mingetty", "runsvdir", "runsv", "s6-supervise", "bash", "ModemManager", "x"};
    std::vector<int> supervisors;
    const int procs = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < procs; ++i) {
        Proc p;
        // Starting at 100 keeps the pids unique and clear of init's 1.
        p.pid = 100 + i;
        p.command = in.ConsumeBool() ? commands[in.ConsumeIntegralInRange<std::size_t>(0, std::size(commands) - 1)]
                                     : in.ConsumeRandomLengthString(8);
        for (int a = in.ConsumeIntegralInRange(0, 3); a > 0; --a)
            p.args.push_back(in.ConsumeBool() ? someTty() : in.ConsumeBool() ? "/dev/" + someTty() : in.ConsumeRandomLengthString(8));
        if (in.ConsumeBool())
            p.standardInput = someTty();
        const int parent = in.ConsumeIntegralInRange(0, 2);
        // 2 picks the latest supervisor so far, or init if there is none. A parent therefore comes
        // earlier in the list than its child, and no cycle can arise: a runsvdir at 100 can have a
        // runsv at 101 below it, and that one a getty at 102.
        p.parent = parent == 0 ? 0 : parent == 1 || supervisors.empty() ? 1 : supervisors.back();
        if (p.command == "runsvdir" || p.command == "runsv" || p.command == "s6-supervise")
            supervisors.push_back(p.pid);
        m.procs.push_back(std::move(p));
    }
    if (in.ConsumeBool())
        m.portsFile = in.ConsumeRandomLengthString(200);
    for (int i = in.ConsumeIntegralInRange(0, 2); i > 0; --i) {
        std::string value = in.ConsumeRandomLengthString(40);
        // setenv takes a C string, which would end at the first NUL.
        value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
        m.variables.emplace_back(in.ConsumeIntegralInRange(1, 12), value);
    }
    return m;
}

// A directory that stands in for the root of a file system. Paths passed in are relative to it,
// and each writing method makes the parent directories it needs, so the calls can come in any
// order.
class Tree
{
public:
    explicit Tree(const fs::path &root) : m_root(root)
    {
        std::error_code ec;
        // The same directory serves one input after another, so what the last one left is removed
        // before anything is written.
        fs::remove_all(root, ec);
        fs::create_directories(root);
    }

    // Replaces what the file held, so it suits files with a single writer or with the same text
    // each time.
    void write(const std::string &relative, const std::string &text)
    {
        const fs::path p = m_root / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Keeps what the file holds and creates it if need be, for the children lists that several
    // steps add to.
    void append(const std::string &relative, const std::string &text)
    {
        const fs::path p = m_root / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::app) << text;
    }
    // Removes an older link first, since a symlink cannot be made over an existing name; the UARTs
    // all set the same driver link. The target need not exist: the driver directories linked to
    // are never made.
    void link(const std::string &relative, const std::string &target)
    {
        const fs::path p = m_root / relative;
        fs::create_directories(p.parent_path());
        std::error_code ec;
        fs::remove(p, ec);
        fs::create_symlink(target, p, ec);
    }
    std::string path(const std::string &relative) const { return (m_root / relative).string(); }

    // Gives the code under test this tree's directories in place of the machine's own. layOut()
    // puts nothing under usr.
    torma::Roots roots() const
    {
        return {path("sys"), path("dev"), path("proc"), path("etc"), path("usr")};
    }

private:
    fs::path m_root;
};

// Lays the machine out, in its order or the opposite one.
void layOut(Tree &t, const Machine &m, bool reversed)
{
    // Each part of the machine becomes one step, so reversing the list changes the order between
    // parts but not within one. The steps hold references into the machine and the tree, and all
    // run before this function returns.
    std::vector<std::function<void()>> steps;
    for (const auto &tty : m.ttys) {
        steps.push_back([&t, &tty] {
            std::string dir;
            switch (tty.kind) {
            case TtyKind::Uart: {
                // All UARTs hang below this one device, each with its own directory under tty.
                const std::string device = "sys/devices/platform/serial8250";
                dir = device + "/tty/" + tty.name;
                t.write(dir + "/type", std::to_string(tty.type));
                t.link(dir + "/device", t.path(device));
                t.link(device + "/driver", t.path("sys/bus/platform/drivers/serial8250"));
                break;
            }
            case TtyKind::Usb: {
                const std::string socket = "1-" + std::to_string(tty.socket);
                // The hash depends on the name alone, so both layouts put the adapter in the same
                // place. It also tells apart most adapters that share a socket: socket 3 gives
                // "1-3-" and a number from 0 to 999.
                const std::string device = "sys/devices/pci0000:00/usb1/" + socket + "-" + std::to_string(std::hash<std::string>()(tty.name) % 1000);
                t.write(device + "/idVendor", tty.vendor);
                t.write(device + "/idProduct", tty.product);
                t.write(device + "/serial", tty.serial);
                const std::string port = device + "/" + socket + ":1.0/" + tty.name;
                dir = port + "/tty/" + tty.name;
                t.write(dir + "/dev", "188:0");
                t.link(dir + "/device", t.path(port));
                t.link(port + "/driver", t.path("sys/bus/usb-serial/drivers/ftdi_sio"));
                // The target is relative to the link's own directory: two levels up from
                // dev/serial/by-path is dev.
                t.link("dev/serial/by-path/pci-usb-0:" + std::to_string(tty.socket) + ":1.0-" + tty.name, "../../" + tty.name);
                if (tty.byId) {
                    // udev makes the link's name from the strings with '/' replaced, as here.
                    std::string vendor = tty.vendor.substr(0, 4);
                    std::replace(vendor.begin(), vendor.end(), '/', '_');
                    // A NUL would end the link's name early once it is passed to the system.
                    std::replace(vendor.begin(), vendor.end(), '\0', '_');
                    t.link("dev/serial/by-id/usb-" + vendor + "-" + tty.name, "../../" + tty.name);
                }
                break;
            }
            case TtyKind::Virtual:
                // This kind gets no device link, unlike the other two.
                dir = "sys/devices/virtual/tty/" + tty.name;
                t.write(dir + "/dev", "4:1");
                break;
            }
            t.link("sys/class/tty/" + tty.name, t.path(dir));
            // Without the node the sysfs entry stays, and the links under dev/serial point at
            // nothing.
            if (tty.node)
                t.write("dev/" + tty.name, "");
        });
    }
    if (!m.active.empty())
        steps.push_back([&] {
            // Gives one line with a blank after each name, such as "tty1 ttyS0 ".
            std::string text;
            for (const auto &a : m.active)
                text += a + " ";
            t.write("sys/devices/virtual/tty/console/active", text + "\n");
            t.link("sys/class/tty/console", t.path("sys/devices/virtual/tty/console"));
        });
    if (!m.consoles.empty())
        steps.push_back([&] {
            std::string text;
            for (const auto &c : m.consoles)
                text += c + "                -W- (EC p a)    4:64\n";
            t.write("proc/consoles", text);
        });
    // Makes init's list exist even when no process is its child. Appending nothing, rather than
    // writing, matters in the reversed order, where processes have already put their pids there.
    if (m.childrenLists)
        steps.push_back([&] { t.write("proc/1/comm", "init\n"); t.append("proc/1/task/1/children", ""); });
    for (const auto &p : m.procs)
        steps.push_back([&t, &p, &m] {
            const std::string dir = "proc/" + std::to_string(p.pid);
            t.write(dir + "/comm", p.command + "\n");
            std::string cmdline;
            // Each argument ends in a NUL, as in the kernel's file. An argument with a NUL inside
            // therefore reads back as two.
            for (const auto &a : p.args)
                cmdline += a + '\0';
            t.write(dir + "/cmdline", cmdline);
            if (!p.standardInput.empty())
                t.link(dir + "/fd/0", t.path("dev/" + p.standardInput));
            // A process with parent 0 appears in no list, so a search by children cannot reach it.
            if (m.childrenLists && p.parent > 0)
                t.append("proc/" + std::to_string(p.parent) + "/task/" + std::to_string(p.parent) + "/children",
                         std::to_string(p.pid) + " ");
        });
    if (!m.portsFile.empty())
        steps.push_back([&] { t.write("etc/torma/ports", m.portsFile); });
    if (reversed)
        std::reverse(steps.begin(), steps.end());
    for (const auto &step : steps)
        step();
}

// Keeps the scan's order, so the name at index 0 belongs to COM1.
std::vector<std::string> numbered(const torma::PortScan &scan)
{
    std::vector<std::string> names;
    for (const auto &p : scan.numbered)
        names.push_back(p.name);
    return names;
}

// Must name the same commands as the test in describe() that collects supervisors.
bool isSupervisor(const std::string &command)
{
    return command == "runsvdir" || command == "runsv" || command == "s6-supervise";
}

// The ttys that must not get a number: consoles, and ttys that a getty serves where the
// numbering is to look (every process without children lists; else init's children and,
// below them, supervisors' children). Only plain commands and arguments count here, so that
// this stays within what the numbering must find.
std::set<std::string> consolesOf(const Machine &m)
{
    // Consoles are ruled out whatever processes run.
    std::set<std::string> out(m.active.begin(), m.active.end());
    out.insert(m.consoles.begin(), m.consoles.end());
    std::set<int> reached;
    // Repeats until a pass adds nothing, so the result does not depend on parents being listed
    // before children. Init's children come in at once, others when their parent is reached and is
    // a supervisor: with runsvdir 100 under init, runsv 101 under 100 and agetty 102 under 101,
    // all three are reached.
    for (bool more = true; more;) {
        more = false;
        for (const auto &p : m.procs)
            if (!reached.count(p.pid)
                && (p.parent == 1 || (reached.count(p.parent) && std::any_of(m.procs.begin(), m.procs.end(), [&](const Proc &q) {
                                          return q.pid == p.parent && isSupervisor(q.command);
                                      })))) {
                reached.insert(p.pid);
                more = true;
            }
    }
    for (const auto &p : m.procs) {
        // The ending covers agetty and mingetty as well as getty. The length 2 is given because
        // the string would otherwise stop before its NUL.
        if (!p.command.ends_with("getty") || p.command.find_first_of(std::string("\n\0", 2)) != std::string::npos)
            continue;
        // With children lists a getty counts if it was reached from init; without them each getty
        // counts.
        if (m.childrenLists && !reached.count(p.pid))
            continue;
        for (std::string arg : p.args) {
            // Such an argument is split in two on disk, so nothing is demanded of it.
            if (arg.find('\0') != std::string::npos)
                continue;
            // "/dev/ttyS0" and "ttyS0" both rule out ttyS0, while an argument such as "pts3" rules
            // out nothing.
            if (arg.starts_with("/dev/"))
                arg.erase(0, 5);
            if (arg.starts_with("tty"))
                out.insert(arg);
        }
        // A getty's standard input counts whatever its name begins with.
        if (!p.standardInput.empty())
            out.insert(p.standardInput);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const Machine m = describe(in);
    const std::string input(reinterpret_cast<const char *>(data), size);
    // The pid keeps fuzzers that run side by side out of each other's trees.
    const fs::path base = fs::temp_directory_path() / ("fuzz_machine." + std::to_string(getpid()));

    Tree forward(base / "a"), backward(base / "b");
    layOut(forward, m, false);
    layOut(backward, m, true);

    const auto scan = torma::scanPorts(forward.roots());
    const auto names = numbered(scan);
    // Scans the very same tree again, so a difference here comes from the scan and not from the
    // layout.
    check(numbered(torma::scanPorts(forward.roots())) == names, "numbering the same machine twice gives the same", input);
    check(numbered(torma::scanPorts(backward.roots())) == names, "the order the machine was laid out in does not matter", input);

    const auto excluded = consolesOf(m);
    // The excluded names are a lower limit on what the scan has to leave out, so it is checked in
    // this direction alone: a tty that got no number is no failure.
    for (const auto &port : scan.numbered) {
        check(!excluded.count(port.name), "no console and no tty that a getty serves is numbered", input);
        const auto it = std::find_if(m.ttys.begin(), m.ttys.end(), [&](const Tty &t) { return t.name == port.name; });
        // This has to hold before the next check, which reads through the iterator.
        check(it != m.ttys.end() && it->node, "a numbered port is a tty of the machine with a device node", input);
        check((it->kind == TtyKind::Uart && it->type > 0) || (it->kind == TtyKind::Usb && it->name.starts_with("tty")),
              "only UARTs and USB adapters are numbered, never a pseudo-terminal or virtual console", input);
    }

    // locate() agrees with the scan where no file or variable names the port.
    for (int n = 1; n <= 12; ++n)
        unsetenv(("TORMA_COM" + std::to_string(n)).c_str());
    // Keeps the ports file of the account that runs the fuzzer out of the result; nothing here
    // creates this folder.
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    {
        torma::Roots roots = forward.roots();
        // layOut() never makes this directory, so the machine's system ports file does not take
        // part in this comparison.
        roots.etc = forward.path("noetc");
        torma::PortRules rules(roots);
        // Goes one past the last port, which must have no path: with three names, COM1 to COM3 are
        // compared and COM4 must be empty.
        for (std::size_t n = 1; n <= names.size() + 1; ++n) {
            const auto where = rules.locate(int(n));
            check(where.path == (n <= names.size() ? scan.numbered[n - 1].path : std::string()),
                  "COMn is the n-th numbered port", input);
        }
    }

    // torma-ports' report, with the variables set.
    std::vector<int> environmentPorts;
    // Set after the comparison above, which needs them absent. The same number may come twice: the
    // later non-empty value replaces the earlier, and the number is then listed twice.
    for (const auto &[n, value] : m.variables) {
        if (value.empty())
            continue;
        setenv(("TORMA_COM" + std::to_string(n)).c_str(), value.c_str(), 1);
        environmentPorts.push_back(n);
    }
    // Built anew with the tree's real etc, so that the system ports file now counts.
    torma::PortRules rules(forward.roots());
    // A fixed user, whoever runs the fuzzer.
    ports::User user;
    user.uid = 0;
    user.name = "root";
    std::ostringstream out;
    ports::report(out, rules, user, environmentPorts);
    const std::string text = out.str();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        check((c >= 0x20 && c != 0x7f) || c == '\n', "the report holds no control character but line ends", input);
        // In UTF-8 the controls U+0080 to U+009F are the byte 0xc2 followed by 0x80 to 0x9f.
        // Neither byte is caught by the check above, so the pair is looked for.
        check(!(c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
                && static_cast<unsigned char>(text[i + 1]) <= 0x9f),
              "the report holds no C1 control", input);
    }

    // COM1 to COM9 have a line in any case, and ports from variables or from either ports file add
    // theirs once. A variable for COM12 and file entries for COM3 and COM20 make 11 lines.
    std::set<int> shown{1, 2, 3, 4, 5, 6, 7, 8, 9};
    shown.insert(environmentPorts.begin(), environmentPorts.end());
    for (const auto *file : {&rules.userFile(), &rules.systemFile()})
        for (const auto &e : file->entries)
            shown.insert(e.port);
    std::istringstream lines(text);
    std::size_t rows = 0;
    // The table ends at the first empty line or the end of the text, and that empty line is not
    // counted.
    for (std::string line; std::getline(lines, line) && !line.empty(); ++rows)
        check(line.starts_with("COM"), "each line of the table is a port's", input);
    check(rows == shown.size(), "the table has one line for each port shown", input);
    // The process goes on to the next input, whose first scans run before the variables are
    // cleared again.
    for (int n = 1; n <= 12; ++n)
        unsetenv(("TORMA_COM" + std::to_string(n)).c_str());
    return 0;
}
