// What the UNIX device needs of Linux: pipe2, the machine's lock list in /proc/locks, and the
// serial core's port type in sysfs for the hints.
#include "device_unix.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace torma::unixdevice {
namespace {

// Whether this process may open a tty that another holds in exclusive mode (TIOCEXCL): only
// with CAP_SYS_ADMIN in its effective set, as root has it. capget without libcap; an answer
// that cannot be had counts as yes, so that the look is made.
bool passesExclusiveMode()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return true;
    return (data[CAP_SYS_ADMIN / 32].effective & (1U << (CAP_SYS_ADMIN % 32))) != 0;
}

} // namespace

// EIO from a built-in port means that no UART answers there: the serial core's type of the port
// is 0 (PORT_UNKNOWN); the 8250 driver lets such a port open and fails its first tcgetattr. A USB
// adapter that is being unplugged answers EIO too, and has no such type.
bool noUartBehind(const std::string &path)
{
    char resolved[PATH_MAX];
    const char *device = realpath(path.c_str(), resolved) ? resolved : path.c_str();
    const char *name = std::strrchr(device, '/');
    std::ifstream type(std::string("/sys/class/tty/") + (name ? name + 1 : device) + "/type");
    int value = -1;
    return type >> value && value == 0;
}

int makeWakePipe(int ends[2])
{
    return pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0 ? 0 : errno;
}

// /proc/locks shows every lock of the machine: "1: FLOCK  ADVISORY  WRITE 812 00:05:1032 0 EOF",
// the node as major:minor (hex) of its file system and inode. Reading it costs the reader one
// RCU grace period of the kernel (16 to 23 ms after a quiet spell: it takes a per-CPU lock for
// writing), so it is read only where it keeps something out that nothing else does: a process
// without CAP_SYS_ADMIN is refused by the holder's exclusive mode (TORMA's TIOCEXCL, as most
// serial programs set it) before the driver's open raises a line; only a holder that locks with
// flock alone and has lowered RTS or DTR would see them rise for the moment until our own flock
// fails and we close.
bool lockedByAnother(const std::string &path)
{
    if (!passesExclusiveMode())
        return false;
    struct stat node{};
    if (stat(path.c_str(), &node) != 0)
        return false;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long long>(node.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string word; locks >> word;)
        if (word == wanted)
            return true;
    return false;
}

const char *hintFor(const std::string &path, int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return " (is the user in group dialout?)";
    case EBUSY:
    case EWOULDBLOCK: return " (another program holds the port)";
    case ENOENT:
    case ENODEV:
    case ENXIO: return " (no such device; torma-ports lists this machine's ports, a ports file or TORMA_COM<n> names another)";
    case ENOTTY: return " (not a terminal)";
    case EIO:
        return noUartBehind(path) ? " (no UART behind this port, as on most PCs' ttyS<n>; torma-ports lists the real ones)"
                                  : "";
    default: return "";
    }
}

} // namespace torma::unixdevice
