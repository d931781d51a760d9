// The serial line as the window sees it: the five entry points of the serial-line library.
#pragma once

#include <cstdint>
#include <string>

class SerialLine
{
public:
    virtual ~SerialLine() = default;

    // 0 when the port did not open, any other value when it is open.
    virtual std::int16_t OPENCOM(const std::string &settings) = 0;
    virtual void CLOSECOM() = 0;
    // The next received byte, or -1 (or lower) when none is waiting.
    virtual std::int16_t READBYTE() = 0;
    virtual void RTS(std::int16_t on) = 0;
    virtual void DTR(std::int16_t on) = 0;
};
