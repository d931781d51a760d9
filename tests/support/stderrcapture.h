// What the code under test writes to stderr (TORMA_TRACE's lines) while this object lives.
#pragma once

#include <QByteArray>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

class StderrCapture
{
public:
    StderrCapture()
    {
        QVERIFY(m_file.open());
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        QVERIFY(m_saved >= 0);
        QVERIFY(dup2(m_file.handle(), STDERR_FILENO) >= 0);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Ends the capture and gives what was written; the lines are also passed on to stderr.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        const QByteArray all = m_file.readAll();
        std::fwrite(all.constData(), 1, std::size_t(all.size()), stderr);
        return all;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};
