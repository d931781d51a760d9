// Making a file durable without holding up the polls: fsync() or FlushFileBuffers() can take
// seconds on a busy disk, and a poll that comes more than 100 ms after the one before may lose
// a reading. A thread of its own runs the sync; the recording asks for one and goes on, and
// waits only at the end. Plain C++.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace recorder {

class BackgroundSync
{
public:
    // `syncOnce` makes the file durable and gives 0 or the system's error number.
    explicit BackgroundSync(std::function<int()> syncOnce) : m_syncOnce(std::move(syncOnce)) {}
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync &) = delete;
    BackgroundSync &operator=(const BackgroundSync &) = delete;

    // Asks for a sync and returns at once: 0, or the error of a sync before it.
    int request();
    // Waits for the sync in progress, if any, then syncs once more: 0, or the first error.
    int finish();

private:
    void run();

    std::function<int()> m_syncOnce;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_wanted = false;
    bool m_busy = false;
    bool m_stopping = false;
    int m_error = 0;
    std::thread m_thread; // started with the first request
};

} // namespace recorder
