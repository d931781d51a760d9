// Loading with dlopen.
#include "library.h"

#include <filesystem>
#include <system_error>

#include <dlfcn.h>

namespace library {
namespace {

// The program's own lib/ beside its bin/, for an installed or a built tree.
std::filesystem::path besideProgram(const std::string &name)
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return program.parent_path().parent_path() / "lib" / name;
}

} // namespace

std::string tormaName()
{
    return "libTORMA.so.1";
}

void *load(const std::string &name, std::string &reason)
{
    // The ordinary search first (LD_LIBRARY_PATH, then this program's RUNPATH, as dlopen is
    // called from the program itself), so that another build of TORMA can be swapped in.
    void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        reason = dlerror();
        const auto local = besideProgram(name);
        if (!local.empty())
            handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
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
