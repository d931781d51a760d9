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
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace torma::unixdevice {
namespace {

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

} // namespace

int makeWakePipe(int ends[2])
{
    return pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0 ? 0 : errno;
}

// /proc/locks shows every lock of the machine: "1: FLOCK  ADVISORY  WRITE 812 00:05:1032 0 EOF",
// the node as major:minor (hex) of its file system and inode.
bool lockedByAnother(const std::string &path)
{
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
