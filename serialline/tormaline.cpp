/*
 * Forwards the serial-line calls to functions in a library that is loaded at run time. Whichever
 * method is called first makes api() load the library and look up all five entry points; later
 * calls go straight through the stored pointers. A failure at either step goes to the failure
 * handler, which must not return. The library stays loaded until the object is destroyed.
 */
#include "tormaline.h"
#include "library.h"
#include "torma.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

struct TormaLine::Api
{
    // The types of torma.h itself, calling convention included, so that a binding that
    // disagrees with the library does not compile.
    decltype(&::OPENCOM) opencom = nullptr;
    decltype(&::CLOSECOM) closecom = nullptr;
    decltype(&::READBYTE) readbyte = nullptr;
    decltype(&::RTS) rts = nullptr;
    decltype(&::DTR) dtr = nullptr;
};

namespace {

[[noreturn]] void printAndExit(const std::string &reason)
{
    std::fprintf(stderr, "frequenz: %s\n", reason.c_str());
    std::exit(EXIT_FAILURE);
}

// The loader's reason, with `name` before it where the reason does not say it.
std::string naming(const std::string &name, const std::string &reason)
{
    return reason.find(name) != std::string::npos ? reason : name + ": " + reason;
}

} // namespace

TormaLine::TormaLine(FailureHandler onFailure, std::string libraryName)
    : m_onFailure(onFailure ? std::move(onFailure) : FailureHandler(printAndExit))
    , m_libraryName(libraryName.empty() ? library::tormaName() : std::move(libraryName))
{
}

TormaLine::~TormaLine()
{
    // Null when no call was ever made or loading failed.
    if (m_handle)
        library::unload(m_handle);
}

const TormaLine::Api &TormaLine::api()
{
    if (m_api)
        return *m_api;

    std::string reason;
    void *handle = library::load(m_libraryName, reason);
    if (!handle) {
        m_onFailure(naming(m_libraryName, reason));
        std::abort(); // a failure handler that returns leaves nothing sensible to do
    }

    auto symbol = [&](const char *name) {
        void *address = library::symbol(handle, name, reason);
        if (!address) {
            // Unloaded here because m_handle is not set yet: should the handler throw, the
            // destructor would not know of this handle.
            library::unload(handle);
            // For RTS in libTORMA.so.1 with the reason "not found", this gives "libTORMA.so.1:
            // RTS: not found".
            m_onFailure(naming(m_libraryName, naming(name, reason)));
            std::abort();
        }
        return address;
    };

    Api api;
    api.opencom = reinterpret_cast<decltype(Api::opencom)>(symbol("OPENCOM"));
    api.closecom = reinterpret_cast<decltype(Api::closecom)>(symbol("CLOSECOM"));
    api.readbyte = reinterpret_cast<decltype(Api::readbyte)>(symbol("READBYTE"));
    api.rts = reinterpret_cast<decltype(Api::rts)>(symbol("RTS"));
    api.dtr = reinterpret_cast<decltype(Api::dtr)>(symbol("DTR"));
    // The members are set only once every entry point is found, so after a handler that throws,
    // the next call starts again from the load.
    m_handle = handle;
    m_api = std::make_unique<Api>(api);
    return *m_api;
}

std::int16_t TormaLine::OPENCOM(const std::string &settings) { return api().opencom(settings.c_str()); }
void TormaLine::CLOSECOM() { api().closecom(); }
std::int16_t TormaLine::READBYTE() { return api().readbyte(); }
void TormaLine::RTS(std::int16_t on) { api().rts(on); }
void TormaLine::DTR(std::int16_t on) { api().dtr(on); }
