// Prints what it costs to name COMn through each rule (locate) and to find a lost adapter
// again (relocate), on this machine and on fixture machines, and how long torma-ports takes.
// Not a test: it asserts nothing and is run by scripts/bench.sh.
#include "machinetree.h"
#include "ports/rules.h"
#include "pty.h"

#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using Clock = std::chrono::steady_clock;

namespace {

// Least, median and largest of `runs` calls, in microseconds: on a busy machine the least is
// the cost itself, the others add the waits for a core.
void measure(const char *what, int runs, const std::function<void()> &call)
{
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-58s min %8.1f us, median %8.1f us, max %8.1f us (%d runs)\n", what, us.front(), us[us.size() / 2],
                us.back(), runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    for (int n = 1; n <= 9; ++n)
        qunsetenv(("TORMA_COM" + std::to_string(n)).c_str());
    PseudoTerminal pty;
    constexpr int kRuns = 200;

    measure("locate(COM1), no rule names one (this machine)", kRuns, [] { torma::locate(1); });

    QDir().mkpath(home.filePath("torma"));
    QFile file(home.filePath("torma/ports"));
    file.open(QIODevice::WriteOnly);
    file.write("# bench\nCOM2 = /dev/ttyUSB9\nCOM1 = " + QByteArray::fromStdString(pty.path()) + "\n");
    file.close();
    measure("locate(COM1) from the user's ports file", kRuns, [] { torma::locate(1); });
    file.remove();

    {
        MachineTree machine;
        machines::desktop(machine);
        machine.write("etc/torma/ports", "COM1 = " + QString::fromStdString(pty.path()) + "\n");
        measure("locate(COM1) from the system's ports file (fixture /etc)", kRuns,
                [&] { torma::PortRules(machine.roots()).locate(1); });
        machine.remove("etc/torma/ports");
        measure("locate(COM2) automatic, desktop fixture (32 ttyS, CH340)", kRuns,
                [&] { torma::PortRules(machine.roots()).locate(2); });
        const auto where = torma::PortRules(machine.roots()).locate(2);
        measure("relocate() of that CH340 through its by-id link", kRuns, [&] { torma::relocate(where); });
    }
    {
        MachineTree machine;
        machines::raspberryPi(machine, true);
        measure("locate(COM2) automatic, Raspberry Pi fixture with a getty", kRuns,
                [&] { torma::PortRules(machine.roots()).locate(2); });
    }

    {
        // A busy desktop: 2000 processes in /proc, 60 of them services that init started (a
        // getty on a virtual console among them), the rest below a user's session; a CH340 to
        // number, so that the look for gettys is paid. Then the same /proc without the lists of
        // children, where every process is looked at.
        MachineTree machine;
        machines::desktop(machine);
        machine.process(1, "systemd", {"/sbin/init"});
        for (int pid = 2; pid < 2000; ++pid) {
            const bool service = pid < 62;
            machine.process(pid, pid == 30 ? "agetty" : service ? "daemon" : "worker",
                            {"/usr/bin/worker", "--id", QString::number(pid)},
                            pid == 30 ? machine.path("dev/tty1") : QString(), service ? 1 : 61);
        }
        measure("locate(COM2) automatic, desktop, 2000 processes", kRuns,
                [&] { torma::PortRules(machine.roots()).locate(2); });
        measure("locate(COM1) automatic, same, no real port", kRuns, [&] {
            torma::Roots roots = machine.roots();
            roots.sys += "/nothing";
            torma::PortRules(roots).locate(1);
        });
        QDir(machine.path("proc/1/task")).removeRecursively();
        measure("locate(COM2) the same, /proc without children lists", 20,
                [&] { torma::PortRules(machine.roots()).locate(2); });
    }

    pty.becomePort(1);
    measure("locate(COM1) from TORMA_COM1", kRuns, [] { torma::locate(1); });
    qunsetenv("TORMA_COM1");

    const QString tool = QCoreApplication::applicationDirPath() + "/../bin/torma-ports";
    measure("torma-ports, whole run (fork, exec, report)", 50, [&] {
        QProcess p;
        p.start(tool, {});
        p.waitForFinished();
    });
    return 0;
}
