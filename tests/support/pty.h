// A pseudo-terminal for tests: the master side plays the counter circuit, the slave side is
// the port that TORMA opens (through TORMA_COM<n>).
#pragma once

#include <QByteArray>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            if (const char *name = ptsname(m_master))
                m_path = name;
    }
    ~PseudoTerminal() { closeMaster(); }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool valid() const { return m_master >= 0 && !m_path.empty(); }
    const std::string &path() const { return m_path; }
    int master() const { return m_master; }

    // Makes this pseudo-terminal COM<port> for TORMA.
    void becomePort(int port = 1) const
    {
        qputenv(("TORMA_COM" + std::to_string(port)).c_str(), QByteArray::fromStdString(m_path));
    }

    bool send(const QByteArray &bytes) const
    {
        return ::write(m_master, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }

    // What the port side sent back (echo, for instance), after waiting up to `ms`.
    QByteArray received(int ms = 50) const
    {
        QByteArray out;
        pollfd p{m_master, POLLIN, 0};
        while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
            char chunk[256];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            out.append(chunk, n);
            ms = 0;
        }
        return out;
    }

    // The counter side goes away: the port sees a hang-up.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    std::string m_path;
};

// The first byte that `readByte` gives within `ms`, or -1. (QTRY_* would call it several times.)
// It returns as soon as the byte is there; the default leaves a busy machine ample time.
template <typename ReadByte>
int nextByte(ReadByte readByte, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        const int b = readByte();
        if (b >= 0 || deadline.hasExpired())
            return b;
        QTest::qSleep(1);
    }
}

// Open descriptors of this process.
inline int openDescriptorCount()
{
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// How many descriptors of this process are open on `device` (a path without symbolic links).
inline int descriptorsOn(const QString &device)
{
    int count = 0;
    const auto entries = QDir("/proc/self/fd").entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QFileInfo &fd : entries)
        count += fd.symLinkTarget() == device;
    return count;
}
