#include "tormaline.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <dlfcn.h>

struct TormaLine::Api
{
    std::int16_t (*opencom)(const char *) = nullptr;
    void (*closecom)() = nullptr;
    std::int16_t (*readbyte)() = nullptr;
    void (*rts)(std::int16_t) = nullptr;
    void (*dtr)(std::int16_t) = nullptr;
};

namespace {

[[noreturn]] void printAndExit(const std::string &reason)
{
    std::fprintf(stderr, "frequenz: %s\n", reason.c_str());
    std::exit(EXIT_FAILURE);
}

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

TormaLine::TormaLine(FailureHandler onFailure, std::string libraryName)
    : m_onFailure(onFailure ? std::move(onFailure) : FailureHandler(printAndExit))
    , m_libraryName(std::move(libraryName))
{
}

TormaLine::~TormaLine()
{
    if (m_handle)
        dlclose(m_handle);
}

const TormaLine::Api &TormaLine::api()
{
    if (m_api)
        return *m_api;

    // The ordinary search first (LD_LIBRARY_PATH, then this program's RUNPATH, as dlopen is
    // called from the program itself), so that another build of TORMA can be swapped in.
    void *handle = dlopen(m_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string reason;
    if (!handle) {
        reason = dlerror();
        const auto local = besideProgram(m_libraryName);
        if (!local.empty())
            handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        m_onFailure("the serial-line library TORMA (" + m_libraryName + ") cannot be loaded: " + reason);
        std::abort(); // a failure handler that returns leaves nothing sensible to do
    }

    auto symbol = [&](const char *name) {
        dlerror();
        void *address = dlsym(handle, name);
        if (!address) {
            const char *error = dlerror();
            const std::string why = error ? error : "not found"; // dlclose frees the loader's text
            dlclose(handle);
            m_onFailure(std::string("the serial-line library TORMA has no entry point ") + name + ": " + why);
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
    m_handle = handle;
    m_api = std::make_unique<Api>(api);
    return *m_api;
}

std::int16_t TormaLine::OPENCOM(const std::string &settings) { return api().opencom(settings.c_str()); }
void TormaLine::CLOSECOM() { api().closecom(); }
std::int16_t TormaLine::READBYTE() { return api().readbyte(); }
void TormaLine::RTS(std::int16_t on) { api().rts(on); }
void TormaLine::DTR(std::int16_t on) { api().dtr(on); }
