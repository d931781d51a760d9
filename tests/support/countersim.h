// Runs a simulated counter (counter-sim, or counter-board) for a test and waits until its
// device is in place.
#pragma once

#include <QtTest>

class CounterSim
{
public:
    // The program is named by this environment variable, else found in the build's bin/.
    explicit CounterSim(const char *variable = "COUNTER_SIM", const char *name = "counter-sim")
        : m_variable(variable), m_name(name)
    {
    }

    // Starts the program with these arguments and a --link in a temporary folder.
    bool start(QStringList arguments)
    {
        m_link = m_dir.filePath("com");
        QString program = qEnvironmentVariable(m_variable);
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + "/../bin/" + m_name;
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
    const char *m_variable;
    QString m_name;
    QTemporaryDir m_dir;
    QString m_link;
    QProcess m_process;
};
