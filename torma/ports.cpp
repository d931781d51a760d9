// Where COMn lives on a POSIX machine.
#include "device.h"

#include <cstdlib>

namespace torma {

Location locate(int port)
{
    const std::string variable = "TORMA_COM" + std::to_string(port);
    // An empty variable counts as unset. COM numbers start at 1 and ttyS numbers at 0, so COM3
    // without TORMA_COM3 is /dev/ttyS2.
    if (const char *path = std::getenv(variable.c_str()); path && *path)
        return {path, variable, {}};
    return {"/dev/ttyS" + std::to_string(port - 1), "automatic", {}};
}

std::string relocate(const Location &where)
{
    return where.identity.empty() ? where.path : where.identity;
}

} // namespace torma
