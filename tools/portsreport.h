// What torma-ports prints: COM1 to COM9 (and any higher COMn that is named), where each one's
// device came from, what it is, and whether this user can open it now; then what takes ports
// away from users. Nothing here opens a port.
#pragma once

#include "access.h"
#include "ports/rules.h"

#include <iosfwd>
#include <vector>

namespace ports {

// The TORMA_COM<n> variables of this process's environment that are set and not empty.
std::vector<int> namedByEnvironment();

// Writes the table and the hints. Returns nothing to fail on: what cannot be looked at is said.
void report(std::ostream &out, torma::PortRules &rules, const User &user, const std::vector<int> &environmentPorts);

} // namespace ports
