// Runs counter-sim for a test and waits until its device is in place.
#pragma once

#include <QtTest>

class CounterSim
{
public:
    // Starts counter-sim with these arguments and a --link in a temporary folder.
    bool start(QStringList arguments)
    {
        m_link = m_dir.filePath("com");
        QString program = qEnvironmentVariable("COUNTER_SIM");
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + "/../bin/counter-sim";
        m_process.start(program, arguments << "--link" << m_link);
        if (!m_process.waitForStarted(5000) || !m_process.waitForReadyRead(5000))
            return false;
        return QFileInfo::exists(m_link);
    }
    ~CounterSim()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString link() const { return m_link; }
    QProcess &process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QString m_link;
    QProcess m_process;
};
