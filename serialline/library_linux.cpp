// Loading with dlopen, on Linux: the program's own place is /proc/self/exe. Another UNIX needs
// only another way to that place (macOS: _NSGetExecutablePath).
#include "library.h"

#include <filesystem>
#include <system_error>

#include <dlfcn.h>

namespace library {
namespace {

// TORMA in the program's private folder, found from the program's own place: the same folder
// that the program's RUNPATH names, for when dlopen does not see that RUNPATH.
std::filesystem::path besideProgram(const std::string &name)
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return program.parent_path() / FREQUENZ_TORMA_FROM_BIN / name;
}

} // namespace

std::string tormaName()
{
    return "libTORMA.so.1";
}

void *load(const std::string &name, std::string &reason)
{
    // dlopen's search is LD_LIBRARY_PATH, then the RUNPATH of the object that calls it (this
    // program: its own private folder, relative to its place), then the system's folders; so
    // another build can be put first on purpose, and a stray copy in the current directory is
    // never taken. Where dlopen is wrapped by a preloaded library (the sanitizers' runtimes do
    // this), the caller is that library and the program's RUNPATH is not read: the private
    // folder is then named in full.
    void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        reason = dlerror();
        const auto own = besideProgram(name);
        if (!own.empty())
            handle = dlopen(own.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return handle;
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
