// A SerialLine that plays back scripted results and records every call, and the window's
// messages, in one log, so that tests can check the order of both.
#pragma once

#include "serialline.h"

#include <QList>
#include <QStringList>

class FakeLine final : public SerialLine
{
public:
    QList<std::int16_t> openResults; // taken in turn; 1 once they run out
    QList<std::int16_t> readResults; // taken in turn; -1 once they run out
    QStringList log;

    std::int16_t OPENCOM(const std::string &settings) override
    {
        log << "OPENCOM " + QString::fromStdString(settings);
        return openResults.isEmpty() ? 1 : openResults.takeFirst();
    }
    void CLOSECOM() override { log << "CLOSECOM"; }
    std::int16_t READBYTE() override
    {
        log << "READBYTE";
        return readResults.isEmpty() ? -1 : readResults.takeFirst();
    }
    void RTS(std::int16_t on) override { log << "RTS " + QString::number(on); }
    void DTR(std::int16_t on) override { log << "DTR " + QString::number(on); }

    // A message handler for the window that writes into the same log.
    auto messages()
    {
        return [this](const std::string &text) { log << "message " + QString::fromStdString(text); };
    }
};
