// Whether this user may read and write a device, judged as open(O_RDWR) would judge it, and what
// to do about it when not; nothing here opens the device.
#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>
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

// What keeps `user` from reading and writing the device at `path`, whose stat() is `st`, for
// the report: "no permission: <advice>", "no permission in this login: ...", or "" when
// nothing does. Access control lists count where `user` is the one who runs this process.
std::string permissionProblem(const std::string &path, const struct stat &st, const User &user);

} // namespace ports
