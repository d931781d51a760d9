// The process on UNIX: the dynamic loader and pthread_atfork. dladdr, RTLD_NOLOAD and
// RTLD_NODELETE are not POSIX, but every UNIX has them (glibc, musl, the BSDs, macOS, Solaris).
#include "process.h"

#include <atomic>

#include <dlfcn.h>
#include <pthread.h>

namespace torma {

void keepLoaded()
{
    static std::atomic<bool> kept = false;
    if (kept.exchange(true))
        return;
    // A second reference that is never dropped, taken without loading anything; RTLD_NODELETE
    // keeps the library mapped even past a dlclose of that reference.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&keepLoaded), &self) != 0 && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void onFork(void (*prepare)(), void (*parent)(), void (*child)())
{
    pthread_atfork(prepare, parent, child);
}

} // namespace torma
