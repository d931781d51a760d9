// Where COMn lives on Windows: Windows names its ports itself.
#include "ports.h"

namespace torma {

Location locate(int port)
{
    // The \\.\ form also reaches COM10 and above.
    return {"\\\\.\\COM" + std::to_string(port), "Windows", {}};
}

std::string relocate(const Location &where)
{
    return where.path;
}

std::string vanishHint(const std::string &)
{
    return {};
}

} // namespace torma
