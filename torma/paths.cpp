/*
 * Resolves paths with std::filesystem::canonical, whose error_code overload reports failure
 * without throwing.
 */
#include "paths.h"

#include <filesystem>

namespace torma {

std::string resolvedPath(const std::string &path)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

} // namespace torma
