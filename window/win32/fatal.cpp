#include "fatal.h"

#include "texts.h"
#include "utf16.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

namespace win32window {

void reportFatalError(const std::string &reason)
{
    // The advice, then the loader's own reason, in the user's language, beneath the headline. No
    // window shows yet: the box has no owner and comes up in front, active.
    const std::string text =
        std::string(texts::kLibraryUnavailable) + "\n\n" + texts::kReinstallAdvice + "\n\n" + reason;
    MessageBoxW(nullptr, utf16::wide(text).c_str(), utf16::wide(texts::kCaption).c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
    std::exit(EXIT_FAILURE);
}

} // namespace win32window
