// The user's right to read and write a device, judged from the device file and the user's
// groups, without opening the device.
#include "access.h"

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace ports {
namespace {

std::string groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

bool contains(const std::vector<gid_t> &groups, gid_t gid)
{
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

} // namespace

std::string permissionAdvice(gid_t gid, const std::string &group, mode_t mode, const std::string &user)
{
    // Joining helps only where the group may read and write, and only an ordinary group or a
    // group for serial lines is one to join: root and the other system groups (tty, disk, ...)
    // give far more than a port.
    const bool serialGroup = group == "dialout" || group == "uucp";
    if ((mode & 060) == 060 && (serialGroup || gid >= kFirstOrdinaryGid))
        return "the device belongs to group " + group + "; sudo usermod -aG " + group + " " + user
               + ", then log out and in again";
    const std::string whose = (mode & 060) == 060 ? "belongs to group " + group + ", a system group"
                                                  : "is open only to its owner";
    return "the device " + whose + "; ask the administrator for a udev rule that gives it to group dialout"
           " with mode 0660 (not for a place in group " + group + ")";
}

User currentUser()
{
    User user;
    user.uid = getuid();
    const int count = getgroups(0, nullptr);
    user.groups.resize(std::size_t(std::max(count, 0)));
    if (count > 0)
        user.groups.resize(std::size_t(std::max(getgroups(count, user.groups.data()), 0)));
    user.groups.push_back(getegid());

    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        user.name = found->pw_name;
        int n = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0) {
            groups.resize(std::size_t(n));
            getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n);
        }
        groups.resize(std::size_t(std::max(n, 0)));
        user.configuredGroups = groups;
    } else {
        user.name = std::to_string(user.uid);
    }
    return user;
}

Access judgeAccess(uid_t owner, gid_t group, mode_t mode, const User &user)
{
    if (user.uid == 0)
        return Access::Usable;
    // Exactly one class applies: the owner's, else the group's, else the others'.
    if (user.uid == owner)
        return (mode & 0600) == 0600 ? Access::Usable : Access::NoPermission;
    if (contains(user.groups, group))
        return (mode & 060) == 060 ? Access::Usable : Access::NoPermission;
    if ((mode & 06) == 06)
        return Access::Usable;
    if (contains(user.configuredGroups, group) && (mode & 060) == 060)
        return Access::NoPermissionUntilLogin;
    return Access::NoPermission;
}

std::string permissionProblem(const std::string &path, const struct stat &st, const User &user)
{
    Access verdict = judgeAccess(st.st_uid, st.st_gid, st.st_mode, user);
    // Access control lists can grant what the mode bits do not; ask the kernel without opening.
    if (verdict != Access::Usable && user.uid == geteuid()
        && faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
        verdict = Access::Usable;
    switch (verdict) {
    case Access::NoPermission:
        return "no permission: " + permissionAdvice(st.st_gid, groupName(st.st_gid), st.st_mode, user.name);
    case Access::NoPermissionUntilLogin:
        return "no permission in this login: " + user.name + " is in group " + groupName(st.st_gid)
               + " since a later login; log out and in again";
    case Access::Usable: break;
    }
    return {};
}

} // namespace ports
