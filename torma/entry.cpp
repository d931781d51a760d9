// The five entry points. No exception may cross the C ABI; the only ones possible here are
// allocation failures and a thread that cannot be started.

#include "torma.h"
#include "device/device.h"
#include "policy.h"
#include "ports/location.h"
#include "trace.h"

namespace {

torma::Torma &library()
{
    static torma::Torma instance({torma::makeDevice, torma::locate, torma::relocate, &torma::steadyClock(), torma::vanishHint});
    return instance;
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
