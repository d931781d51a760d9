// counter-board and the counter's firmware for a test, and the reason where either is missing.
#pragma once

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Empty where counter-board (and, unless told otherwise, the firmware) is there; otherwise what
// is missing, for QSKIP.
inline QString counterBoardMissing(bool firmwareToo = true)
{
    const QString board = qEnvironmentVariable("COUNTER_BOARD");
    if (board.isEmpty() || !QFileInfo(board).isExecutable())
        return "counter-board is not built: simavr (libsimavr-dev) is missing";
    if (!firmwareToo)
        return {};
    const QString firmware = qEnvironmentVariable("COUNTER_FIRMWARE");
    if (firmware.isEmpty() || !QFileInfo::exists(firmware))
        return "the counter firmware is not built: the AVR compiler (gcc-avr, avr-libc) is missing";
    return {};
}

inline QStringList counterFirmware()
{
    return {"--firmware", qEnvironmentVariable("COUNTER_FIRMWARE")};
}

// The simulated board's clock, in cycles a second.
constexpr qint64 kBoardClock = 16'000'000;

struct Sent
{
    int byte;
    qint64 cycle;
};

// What the chip's UART sent, with the cycle of each byte, from the board's --verbose report.
inline QList<Sent> sentBytes(const QByteArray &report)
{
    QList<Sent> sent;
    static const QRegularExpression line("byte 0x([0-9a-f]{2}) at cycle (\\d+)");
    for (auto it = line.globalMatch(QString::fromLocal8Bit(report)); it.hasNext();) {
        const auto match = it.next();
        sent.append({match.captured(1).toInt(nullptr, 16), match.captured(2).toLongLong()});
    }
    return sent;
}

struct Received
{
    QByteArray bytes;
    QList<qint64> atUs; // when each byte was read, in µs on this process's steady clock
};

// Reads the board's device until `count` bytes have come or `ms` have passed.
inline Received receive(const QString &device, int count, int ms)
{
    Received got;
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return got;
    QElapsedTimer clock;
    clock.start();
    while (got.bytes.size() < count && clock.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char chunk[64];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.bytes.append(chunk, n);
        for (ssize_t i = 0; i < n; ++i)
            got.atUs.append(clock.nsecsElapsed() / 1000);
    }
    ::close(fd);
    return got;
}

