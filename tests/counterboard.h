// counter-board and the counter's firmware for a test, and the reason where either is missing.
#pragma once

#include <QtTest>

// Empty where both are there; otherwise what is missing, for QSKIP.
inline QString counterBoardMissing()
{
    const QString board = qEnvironmentVariable("COUNTER_BOARD");
    if (board.isEmpty() || !QFileInfo(board).isExecutable())
        return "counter-board is not built: simavr (libsimavr-dev) is missing";
    const QString firmware = qEnvironmentVariable("COUNTER_FIRMWARE");
    if (firmware.isEmpty() || !QFileInfo::exists(firmware))
        return "the counter firmware is not built: the AVR compiler (gcc-avr, avr-libc) is missing";
    return {};
}

inline QStringList counterFirmware()
{
    return {"--firmware", qEnvironmentVariable("COUNTER_FIRMWARE")};
}
