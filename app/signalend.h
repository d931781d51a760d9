// Ends the program on SIGTERM, SIGINT and SIGHUP as closing its window does. The handler only
// writes the signal's number into a pipe; a QSocketNotifier reads it on the window's thread,
// where the event loops are left and the program closes its window.
#pragma once

#include <QObject>

class QSocketNotifier;

class SignalEnd : public QObject
{
    Q_OBJECT
public:
    explicit SignalEnd(QObject *parent = nullptr);
    ~SignalEnd() override;
    SignalEnd(const SignalEnd &) = delete;
    SignalEnd &operator=(const SignalEnd &) = delete;

    // True once one of the signals has arrived and every event loop was asked to end.
    bool received() const { return m_received; }

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    bool m_received = false;
};
