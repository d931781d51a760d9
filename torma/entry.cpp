// The five entry points. No exception may cross the C ABI; the only ones possible here are
// allocation failures and a thread that cannot be started.

#include "torma.h"
#include "device/backend.h"
#include "device/process.h"
#include "policy.h"
#include "ports/ports.h"
#include "trace.h"

#include <atomic>

namespace {

// The library's state while it exists, for the fork handlers, which outlive it.
std::atomic<torma::Torma *> g_live = nullptr;

struct Library
{
    torma::Torma state{{torma::makeDevice, torma::locate, torma::relocate, &torma::steadyClock(), torma::keepLoaded,
                             torma::vanishHint}};

    Library()
    {
        g_live = &state;
        torma::onFork(prepareFork, parentAfterFork, childAfterFork);
    }
    ~Library() { g_live = nullptr; }

    static void prepareFork()
    {
        if (torma::Torma *live = g_live)
            live->prepareFork();
    }
    static void parentAfterFork()
    {
        if (torma::Torma *live = g_live)
            live->parentAfterFork();
    }
    static void childAfterFork()
    {
        if (torma::Torma *live = g_live)
            live->childAfterFork();
    }
};

torma::Torma &library()
{
    static Library instance;
    return instance.state;
}

} // namespace

extern "C" TORMA_API int16_t TORMA_CALL OPENCOM(const char *settings)
{
    try {
        return library().open(settings);
    } catch (...) {
        torma::trace("OPENCOM: out of memory or threads");
        return 0;
    }
}

extern "C" TORMA_API void TORMA_CALL CLOSECOM(void)
{
    try {
        library().close();
    } catch (...) {
    }
}

extern "C" TORMA_API int16_t TORMA_CALL READBYTE(void)
{
    try {
        const int16_t b = library().readByte();
        torma::trace("READBYTE -> %d", b);
        return b;
    } catch (...) {
        return -1;
    }
}

extern "C" TORMA_API void TORMA_CALL RTS(int16_t on)
{
    try {
        torma::trace("RTS(%d)", on);
        library().setLine(torma::Device::Line::Rts, on != 0);
    } catch (...) {
    }
}

extern "C" TORMA_API void TORMA_CALL DTR(int16_t on)
{
    try {
        torma::trace("DTR(%d)", on);
        library().setLine(torma::Device::Line::Dtr, on != 0);
    } catch (...) {
    }
}
