// A device's path as the system resolves it.
#pragma once

#include <string>

namespace torma {

// `path` with every symbolic link resolved, absolute; `path` as it stands when it does not
// resolve (no such file, or a name that is no path, as Windows' \\.\COM3). Two names of one
// device are equal once passed through this.
std::string resolvedPath(const std::string &path);

} // namespace torma
