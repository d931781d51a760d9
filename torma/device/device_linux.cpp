// What the UNIX device needs of Linux: pipe2, an open that another holder's exclusive mode
// keeps out also for root (per-thread capabilities), the device classes of sysfs that tell a
// terminal before it is opened, and the serial core's port type in sysfs for the hints.
#include "device_unix.h"
#include "paths.h"
#include "terminal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace torma::unixdevice {
namespace {

constexpr unsigned kAdminWord = CAP_SYS_ADMIN / 32;
constexpr std::uint32_t kAdminBit = 1U << (CAP_SYS_ADMIN % 32);

} // namespace

// EIO from a built-in port means that no UART answers there: the serial core's type of the port
// is 0 (PORT_UNKNOWN); the 8250 driver lets such a port open and fails its first tcgetattr. A USB
// adapter that is being unplugged answers EIO too, and has no such type.
bool noUartBehind(const std::string &path)
{
    const std::string device = resolvedPath(path);
    const auto slash = device.rfind('/');
    std::ifstream type("/sys/class/tty/" + (slash == std::string::npos ? device : device.substr(slash + 1)) + "/type");
    int value = -1;
    return type >> value && value == 0;
}

int makeWakePipe(int ends[2])
{
    return pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0 ? 0 : errno;
}

// A tty that another holds in exclusive mode (TIOCEXCL, as TORMA and most serial programs set it)
// refuses a second open with EBUSY before the driver's open raises RTS and DTR; but not for a
// thread with CAP_SYS_ADMIN, as root's are. Capabilities belong to each thread on Linux: the
// calling thread (the port's own) opens with CAP_SYS_ADMIN out of its effective set and takes
// it back at once, so that root is kept out as any user is. Nothing is read for it (the
// machine's lock list, /proc/locks, would cost the open one RCU grace period of the kernel,
// 16 to 35 ms, before the window is shown). A holder that only flocks is not refused here; the
// flock after the open refuses it, once the lines have been raised.
int openNode(const std::string &path, int flags)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3]{};
    bool lowered = false;
    if (syscall(SYS_capget, &header, held) == 0 && (held[kAdminWord].effective & kAdminBit)) {
        __user_cap_data_struct without[_LINUX_CAPABILITY_U32S_3];
        std::memcpy(without, held, sizeof without);
        without[kAdminWord].effective &= ~kAdminBit;
        lowered = syscall(SYS_capset, &header, without) == 0;
    }
    const int fd = ::open(path.c_str(), flags);
    const int error = errno;
    if (lowered)
        syscall(SYS_capset, &header, held);
    errno = error;
    return fd;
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

namespace torma {
namespace {

// The kernel's fixed numbers: the pseudo-terminals' slaves (/dev/pts/<n>) have the majors 136
// to 143, and sysfs lists none of them; major 5 holds /dev/tty (the caller's own terminal),
// /dev/console and /dev/ptmx (which makes a new pseudo-terminal at each open).
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
constexpr unsigned kAliasMajor = 5;
constexpr unsigned kLastAliasMinor = 2;

} // namespace

TerminalNode inspectTerminal(const std::string &path, const std::string &sys)
{
    TerminalNode found;
    if (path.empty() || path.front() != '/') {
        found.verdict = TerminalNode::Verdict::Relative;
        return found;
    }
    if (stat(path.c_str(), &found.node) != 0) {
        found.verdict = TerminalNode::Verdict::Missing;
        found.error = errno;
        return found;
    }
    if (!S_ISCHR(found.node.st_mode)) {
        found.verdict = TerminalNode::Verdict::NotCharacterDevice;
        return found;
    }
    const unsigned major = ::major(found.node.st_rdev);
    const unsigned minor = ::minor(found.node.st_rdev);
    if (major == kAliasMajor && minor <= kLastAliasMinor) {
        found.verdict = TerminalNode::Verdict::StandsForAnother;
        return found;
    }
    if (major >= kFirstPtySlaveMajor && major <= kLastPtySlaveMajor) {
        found.verdict = TerminalNode::Verdict::Terminal;
        return found;
    }
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    std::error_code error;
    const std::string subsystem =
        std::filesystem::read_symlink(sys + "/dev/char/" + numbers + "/subsystem", error).filename().string();
    if (subsystem == "tty") {
        found.verdict = TerminalNode::Verdict::Terminal;
        return found;
    }
    found.verdict = TerminalNode::Verdict::NotTerminal;
    found.detail = numbers + (subsystem.empty() ? ", no class in sysfs" : ", class " + subsystem);
    return found;
}

} // namespace torma
