// The process around the core on Windows: standard error is a handle that nothing of the
// library reuses, and signals do not go to threads.
#include "system.h"

namespace torma {

bool standardErrorIsOurs()
{
    return true;
}

void startWithSignalsBlocked(const std::function<void()> &start)
{
    start();
}

} // namespace torma
