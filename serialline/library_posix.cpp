// Loading with dlopen.
#include "library.h"

#include <dlfcn.h>

namespace library {

std::string tormaName()
{
    return "libTORMA.so.1";
}

void *load(const std::string &name, std::string &reason)
{
    // dlopen is called from the program itself, so its search is LD_LIBRARY_PATH, then the
    // program's RUNPATH (its own private folder, found from the program's place), then the
    // system's folders: another build can be put first on purpose, a stray copy in the
    // current directory is never taken.
    void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        reason = dlerror();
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
