/*
 * Runs a caller's sync function on a worker thread, started and stopped through flags under one
 * mutex; the lock is released around each sync, so request() never waits for one.
 */
#include "backgroundsync.h"

namespace recorder {

BackgroundSync::~BackgroundSync()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

int BackgroundSync::request()
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&BackgroundSync::run, this);
    m_wanted = true;
    m_changed.notify_all();
    return m_error;
}

int BackgroundSync::finish()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy && !m_wanted; });
    lock.unlock();
    const int error = m_syncOnce();
    lock.lock();
    if (m_error == 0)
        m_error = error;
    return m_error;
}

void BackgroundSync::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_wanted || m_stopping; });
        // Stopping is tested first, so a request still waiting when the object is destroyed is
        // dropped.
        if (m_stopping)
            return;
        // Cleared before the sync starts, so a request made while it runs brings another one
        // afterwards.
        m_wanted = false;
        m_busy = true;
        lock.unlock();
        const int error = m_syncOnce();
        lock.lock();
        m_busy = false;
        if (m_error == 0)
            m_error = error;
        m_changed.notify_all();
    }
}

} // namespace recorder
