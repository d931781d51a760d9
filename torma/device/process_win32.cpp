// The process on Windows: the loader's pin; there is no fork.
#include "process.h"

#include <windows.h>

namespace torma {

void keepLoaded()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&keepLoaded), &self);
}

void onFork(void (*)(), void (*)(), void (*)()) {}

} // namespace torma
