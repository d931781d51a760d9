// What torma-ports prints: COM1 to COM9 (and any higher COMn that is named), where each one's
// device came from, what it is, and whether this user can open it now; then what takes ports
// away from users. Nothing here opens a port.
#pragma once

#include "ports/rules.h"

#include <iosfwd>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ports {

struct User
{
    uid_t uid = 0;
    std::string name;
    std::vector<gid_t> groups;           // of this login
    std::vector<gid_t> configuredGroups; // in the group database now (a new login gets these)
};

// The user who runs this process.
User currentUser();

enum class Access {
    Usable,
    NoPermission,
    NoPermissionUntilLogin, // the user is in the device's group, but not yet in this login
};

// Read and write access, as open(O_RDWR) judges it from the owner, group and mode bits.
Access judgeAccess(uid_t owner, gid_t group, mode_t mode, const User &user);

// Groups from this id on are ordinary ones (Debian's FIRST_GID); below it are the system's.
constexpr gid_t kFirstOrdinaryGid = 1000;

// What a user without permission on a device can do, after "no permission: ": join its group
// where that group is one for serial lines or an ordinary group and may read and write;
// otherwise (root, another system group, a device open only to its owner) ask for a udev rule.
std::string permissionAdvice(gid_t gid, const std::string &group, mode_t mode, const std::string &user);

// The TORMA_COM<n> variables of this process's environment that are set and not empty.
std::vector<int> namedByEnvironment();

// Writes the table and the hints. Returns nothing to fail on: what cannot be looked at is said.
void report(std::ostream &out, torma::PortRules &rules, const User &user, const std::vector<int> &environmentPorts);

} // namespace ports
