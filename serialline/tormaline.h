// The serial line through the TORMA library, loaded by name on the first call.
#pragma once

#include "serialline.h"

#include <functional>
#include <memory>
#include <string>

class TormaLine final : public SerialLine
{
public:
    // Called when TORMA or one of its entry points cannot be found, with the loader's own
    // reason, which names the library and the entry point missing; the window puts its headline
    // above it.
    // It must not return (it ends the program or throws); the default one prints the reason
    // to stderr and ends the program with a failure status.
    using FailureHandler = std::function<void(const std::string &reason)>;

    // An empty library name is this platform's name of TORMA.
    explicit TormaLine(FailureHandler onFailure = {}, std::string libraryName = {});
    ~TormaLine() override;
    TormaLine(const TormaLine &) = delete;
    TormaLine &operator=(const TormaLine &) = delete;

    std::int16_t OPENCOM(const std::string &settings) override;
    void CLOSECOM() override;
    std::int16_t READBYTE() override;
    void RTS(std::int16_t on) override;
    void DTR(std::int16_t on) override;

private:
    struct Api;
    const Api &api();

    FailureHandler m_onFailure;
    std::string m_libraryName;
    void *m_handle = nullptr;
    std::unique_ptr<Api> m_api;
};
