// counter-board and the counter's firmware for a test, and the reason where either is missing.
#pragma once

#include <QtTest>

#include <optional>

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
    QList<qint64> atUs; // when each byte was read, in µs since the device was opened
};

// The board's device, open for reading while this object lives (an open resets an Uno).
class LineReader
{
public:
    explicit LineReader(const QString &device)
        : m_fd(::open(device.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        m_clock.start();
    }
    ~LineReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Reads until `count` bytes have come since the open or `ms` have passed.
    const Received &read(int count, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (m_fd >= 0 && m_got.bytes.size() < count && waited.elapsed() < ms) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char chunk[64];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_got.bytes.append(chunk, n);
            for (ssize_t i = 0; i < n; ++i)
                m_got.atUs.append(m_clock.nsecsElapsed() / 1000);
        }
        return m_got;
    }

private:
    int m_fd;
    QElapsedTimer m_clock;
    Received m_got;
};

// Reads the board's device until `count` bytes have come or `ms` have passed, then closes it.
inline Received receive(const QString &device, int count, int ms)
{
    LineReader reader(device);
    return reader.read(count, ms);
}

struct Reset
{
    QString why;
    qint64 cycle;
    qint64 behind; // how far the simulation was behind the wall clock when it saw the reset
    qint64 firmwareStarts;
};

// A running board's --verbose report, read as it comes.
class BoardReport
{
public:
    explicit BoardReport(QProcess &board) : m_board(board) {}

    // Reads the report until `done` holds or `ms` have passed; whether it holds. Events are
    // processed meanwhile: a window's timer goes on ticking.
    template <typename Done>
    bool waitFor(Done done, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            m_text += m_board.readAllStandardError();
            if (done())
                return true;
            if (deadline.hasExpired())
                return false;
            QTest::qWait(20);
        }
    }

    // What the board reported so far; the board's end reads the rest.
    const QByteArray &text()
    {
        m_text += m_board.readAllStandardError();
        return m_text;
    }
    QList<Sent> sent() { return sentBytes(text()); }
    QList<Reset> resets()
    {
        QList<Reset> found;
        static const QRegularExpression line("reset \\(([^)]*)\\) at cycle (\\d+), (\\d+) cycles behind the wall clock; "
                                             "the firmware starts at cycle (\\d+)");
        for (auto it = line.globalMatch(QString::fromLocal8Bit(text())); it.hasNext();) {
            const auto match = it.next();
            found.append({match.captured(1), match.captured(2).toLongLong(), match.captured(3).toLongLong(),
                          match.captured(4).toLongLong()});
        }
        return found;
    }

private:
    QProcess &m_board;
    QByteArray m_text;
};

// The first byte the chip sent at or after `cycle`, or none.
inline std::optional<Sent> firstSentFrom(const QList<Sent> &sent, qint64 cycle)
{
    for (const Sent &s : sent)
        if (s.cycle >= cycle)
            return s;
    return std::nullopt;
}

