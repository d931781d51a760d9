// The rules that name the device of COMn on a Linux machine, over trees that tests can replace:
// what ports_linux.cpp answers the calls of ports.h with.
#pragma once

#include "ports.h"
#include "portscan.h"
#include "portsfile.h"
#include "roots.h"

#include <optional>
#include <string>

namespace torma {

// The user's ports file: $XDG_CONFIG_HOME/torma/ports, or ~/.config/torma/ports when the
// variable is unset, empty or not absolute; empty when there is no home either.
std::string userPortsFile();
// <etc>/torma/ports.
std::string systemPortsFile(const Roots &roots);

// The rules in their order: TORMA_COM<n>, the user's ports file, the system's, the automatic
// numbering. Each source is read once, on first need, so that one object answers for many
// ports at the cost of one look. Not shared between threads.
class PortRules
{
public:
    explicit PortRules(Roots roots = {});

    // The first rule that names a device for COM<port>; an empty path when none does. With
    // `traced`, TORMA_TRACE says which rule gave which device, and names skipped file lines.
    Location locate(int port, bool traced = false);

    const PortsFile &userFile(bool traced = false);
    const PortsFile &systemFile(bool traced = false);
    const PortScan &scan();
    const Roots &roots() const { return m_roots; }

private:
    Roots m_roots;
    std::optional<PortsFile> m_user, m_system;
    std::optional<PortScan> m_scan;
};

// The value of TORMA_COM<port> when it is set and not empty.
std::optional<std::string> portVariable(int port);

// The path to open again for a lost device: an identity link resolved afresh (the adapter
// that came back as ttyUSB1), else the path as it was. Safe from any thread.
std::string relocateLink(const Location &where);

} // namespace torma
