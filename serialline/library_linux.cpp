// Loading with dlopen, on Linux: the program's own place is /proc/self/exe. Another UNIX needs
// only another way to that place (macOS: _NSGetExecutablePath).
#include "library.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <dlfcn.h>

namespace library {
namespace {

// TORMA in the program's private folder, found from the program's own place: the folder that
// the program's RUNPATH names, lib/<multiarch>/frequenz/ beside bin/ (tests/ in the build tree).
std::filesystem::path besideProgram(const std::string &name)
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute())
        return {};
    return (program.parent_path() / FREQUENZ_TORMA_FROM_BIN / name).lexically_normal();
}

// LD_LIBRARY_PATH with an entry that the loader takes relative to the current directory: an
// empty one (":/x", "/x:", a common slip in shell profiles) is the current directory itself.
// Only absolute entries and those from the program's own place ($ORIGIN) are not.
bool searchesCurrentDirectory(const char *variable)
{
    if (!variable)
        return false;
    std::string_view rest(variable);
    for (;;) {
        const auto end = rest.find_first_of(":;");
        const std::string_view entry = rest.substr(0, end);
        if (!entry.starts_with('/') && !entry.starts_with("$ORIGIN") && !entry.starts_with("${ORIGIN}"))
            return true;
        if (end == std::string_view::npos)
            return false;
        rest.remove_prefix(end + 1);
    }
}

void *openFile(const std::string &file, std::string &reason)
{
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *error = dlerror();
        reason = error ? error : file + ": not loaded";
    }
    return handle;
}

} // namespace

std::string tormaName()
{
    return "libTORMA.so.1";
}

void *load(const std::string &name, std::string &reason)
{
    // A name with a folder is taken as it stands.
    if (name.find('/') != std::string::npos)
        return openFile(name, reason);
    // The private copy beside the program first, by its full path, as the Windows loader does:
    // dlopen's own search would look at LD_LIBRARY_PATH before the RUNPATH, and a stray copy
    // would be taken from the current directory through an empty entry there. A copy that is
    // there but does not load says more than any search after it.
    const auto own = besideProgram(name);
    if (!own.empty()) {
        if (void *handle = openFile(own.string(), reason))
            return handle;
        std::error_code error;
        if (std::filesystem::exists(own, error))
            return nullptr;
    }
    // No private copy (a build that installs TORMA elsewhere): the loader's search by name,
    // unless that search would take the current directory.
    if (searchesCurrentDirectory(std::getenv("LD_LIBRARY_PATH"))) {
        reason = name + " is not beside the program (" + (own.empty() ? std::string("its place is unknown") : own.string())
                 + "), and LD_LIBRARY_PATH has an empty or relative entry, through which the loader would take it from "
                   "the current directory: not searched";
        return nullptr;
    }
    return openFile(name, reason);
}

void *symbol(void *handle, const char *name, std::string &reason)
{
    dlerror();
    void *address = dlsym(handle, name);
    if (!address) {
        const char *error = dlerror();
        reason = error ? error : "not found"; // copied: dlclose frees the loader's text
    }
    return address;
}

void unload(void *handle)
{
    dlclose(handle);
}

} // namespace library
