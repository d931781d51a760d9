/*
 * Runs one port on a thread that opens the device, reads it, applies RTS and DTR, and looks for it
 * again after a loss. The caller's methods record a wish under m_mutex and wake the thread; run()
 * picks wishes up between device calls and reports back through m_state, m_flushes and m_finished.
 * Received bytes travel from the device through m_received into m_bursts, where readByte() takes
 * them. Waits by the caller have a deadline, except the join in the destructor.
 */
#include "port.h"

#include "escape.h"
#include "paths.h"
#include "system.h"
#include "trace.h"

#include <utility>

namespace torma {
namespace {

// The port number is left out: two COM numbers that name one device with equal line settings count
// as the same line.
bool sameLine(const PortSettings &a, const PortSettings &b)
{
    return a.baud == b.baud && a.parity == b.parity && a.dataBits == b.dataBits && a.stopBits == b.stopBits;
}

// Runs `f` with `lock` let go.
template <typename F>
void unlocked(std::unique_lock<std::mutex> &lock, F f)
{
    lock.unlock();
    f();
    lock.lock();
}

} // namespace

void keepToTheEnd(std::unique_ptr<Port> port)
{
    // On the heap and never freed: a thread left hanging still uses its port when its call
    // returns, and that may be after the library's own objects are gone, at the end of the
    // process.
    static std::vector<Port *> *const ports = new std::vector<Port *>;
    ports->push_back(port.release());
}

Port::Port(const Platform &platform, Location where, std::string identity, PortSettings settings)
    : m_platform(platform), m_clock(*platform.clock), m_where(std::move(where)), m_identity(std::move(identity)),
      m_settings(settings), m_bursts(quietGapFor(settings)), m_device(platform.makeDevice())
{
}

Port::~Port()
{
    // The join has no time limit, so a port whose thread may hang goes to keepToTheEnd() instead
    // of being destroyed.
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

bool Port::start(TimePoint deadline)
{
    // The program's signals are the program's: the thread never takes one meant for it.
    startWithSignalsBlocked([this] { m_thread = std::thread(&Port::run, this); });
    std::unique_lock lock(m_mutex);
    while (m_state == State::Opening && m_clock.now() < deadline)
        m_clock.waitUntil(m_changed, lock, deadline);
    // The thread is still inside its first open. m_givenUp lets it trace a late success, and
    // m_hangs keeps the caller from waiting for it a second time.
    if (m_state == State::Opening) {
        m_givenUp = true;
        m_hangs = true;
        trace("open of %s did not return within %lld s; given up", escaped(m_where.path).c_str(),
              static_cast<long long>(kOpenBound.count()));
    }
    // Lost counts as success: the device did open, but went away before the caller woke, and the
    // thread is already looking for it.
    return m_state == State::Open || m_state == State::Lost;
}

std::string Port::identity() const
{
    std::lock_guard lock(m_mutex);
    return m_identity;
}

bool Port::holds(const std::string &identity, const PortSettings &settings) const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Open && m_identity == identity && sameLine(m_settings, settings);
}

bool Port::flush(TimePoint deadline)
{
    std::unique_lock lock(m_mutex);
    m_bursts.clear();
    m_flushWanted = true;
    // Read before wakeThread() lets go of the lock. With 4 flushes done this waits for the 5th;
    // read later, the 5th might already be counted and the wait would be for a 6th.
    const unsigned done = m_flushes + 1;
    wakeThread(lock);
    while (m_flushes < done && !m_finished && m_clock.now() < deadline)
        m_clock.waitUntil(m_changed, lock, deadline);
    if (m_flushes < done)
        m_hangs = true;
    return !m_hangs;
}

int Port::readByte()
{
    std::lock_guard lock(m_mutex);
    return m_bursts.take(m_clock.now());
}

void Port::setLine(Device::Line line, bool on)
{
    std::unique_lock lock(m_mutex);
    // Recorded in any state. While the port is lost the flag stays set, and the thread applies it
    // once the device is back.
    m_wanted[std::size_t(line)] = on;
    m_changedLines[std::size_t(line)] = true;
    wakeThread(lock);
}

void Port::requestStop()
{
    std::unique_lock lock(m_mutex);
    m_stop = true;
    wakeThread(lock);
}

bool Port::waitFinished(TimePoint deadline)
{
    std::unique_lock lock(m_mutex);
    while (!m_finished && m_clock.now() < deadline)
        m_clock.waitUntil(m_changed, lock, deadline);
    return m_finished;
}

bool Port::finished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

// The thread waits in one of two places: on m_changed while the port is lost, or in the device's
// wait() while it is open, so both are woken. Callers set their flag first. The lock is dropped
// around wake(), so the shared state may have changed on return.
void Port::wakeThread(std::unique_lock<std::mutex> &lock)
{
    m_changed.notify_all();
    lock.unlock();
    m_device->wake();
    lock.lock();
}

void Port::run()
{
    // Called without the lock, since an open may hang and start() must still be able to reach its
    // deadline.
    const bool opened = m_device->open(m_where.path, m_settings, false);
    std::string hint = opened ? vanishHintFor(m_where.path) : std::string();
    std::unique_lock lock(m_mutex);
    m_vanishHint = std::move(hint);
    m_state = opened ? State::Open : State::Closed;
    m_openedAt = m_clock.now();
    m_changed.notify_all();
    // Each pass does one job and then checks m_stop again; a pending flush goes before line
    // changes, and both go before the next read. A failed first open skips the loop and ends the
    // thread.
    while (opened && !m_stop) {
        if (m_flushWanted) {
            m_flushWanted = false;
            if (m_state == State::Open)
                unlocked(lock, [&] { m_device->flushInput(); });
            // Cleared a second time, because a read in progress when flush() cleared the bursts
            // may have added old bytes since. A lost port has no input to flush but is counted
            // too, so that the caller does not wait in vain.
            m_bursts.clear();
            ++m_flushes;
            m_changed.notify_all();
        } else if (m_state == State::Open && (m_changedLines[0] || m_changedLines[1])) {
            // Copied under the lock, as the caller may change m_wanted during the device calls.
            // Clearing each flag here means that such a change sets it again for a later pass.
            // With only RTS switched on, apply holds true and an empty value.
            std::array<std::optional<bool>, 2> apply;
            for (std::size_t i = 0; i < apply.size(); ++i)
                if (std::exchange(m_changedLines[i], false))
                    apply[i] = m_wanted[i];
            unlocked(lock, [&] { applyLines(apply); });
        } else if (m_state == State::Open) {
            Device::Event event{};
            unlocked(lock, [&] {
                m_received.clear();
                event = m_device->wait(m_received);
            });
            // Stamped under the lock, so that no byte is older than a READBYTE that came
            // before it was held.
            if (event == Device::Event::Data)
                m_bursts.add(m_received.data(), m_received.size(), m_clock.now());
            else if (event == Device::Event::Lost)
                lose(lock);
        } else if (m_clock.now() < m_nextLook) {
            m_clock.waitUntil(m_changed, lock, m_nextLook);
        } else {
            lookAgain(lock);
        }
    }
    // A port that is lost at this point had its device closed in lose().
    if (m_state == State::Open) {
        if (m_givenUp)
            trace("%s opened late; closed again", escaped(m_where.path).c_str());
        unlocked(lock, [&] { m_device->close(); });
    }
    m_state = State::Closed;
    // Set after the close, so that waitFinished() returning true also means the device has been
    // let go.
    m_finished = true;
    m_changed.notify_all();
}

void Port::lose(std::unique_lock<std::mutex> &lock)
{
    // A device opened at 10 s and lost at 12 s gets the hint; one lost at 13 s does not, as the
    // limit of 3 s is exclusive.
    const bool soon = m_clock.now() - m_openedAt < kVanishedSoon;
    trace("%s lost%s", escaped(m_where.path).c_str(), soon ? m_vanishHint.c_str() : "");
    // Said once: the looks that find it still away say nothing.
    trace("%s: waiting for it to come back as %s, looking once a second", escaped(m_where.path).c_str(),
          escaped(m_where.identity.empty() ? m_where.path : m_where.identity).c_str());
    unlocked(lock, [&] { m_device->close(); });
    m_state = State::Lost;
    m_nextLook = m_clock.now() + kReopenInterval;
}

void Port::lookAgain(std::unique_lock<std::mutex> &lock)
{
    // Counted from the start of the look: if a failed open takes 1.5 s, the next look follows at
    // once.
    m_nextLook = m_clock.now() + kReopenInterval;
    std::string path;
    std::string identity;
    unlocked(lock, [&] {
        path = m_platform.relocate(m_where);
        if (!path.empty())
            identity = resolvedPath(path);
    });
    if (path.empty())
        return;
    // Named before the open, which may hang: the device must not be opened twice meanwhile.
    m_identity = identity;
    bool back = false;
    std::string hint;
    unlocked(lock, [&] {
        back = m_device->open(path, m_settings, true);
        if (back)
            hint = vanishHintFor(path);
    });
    if (!back)
        return;
    trace("%s is back as %s", escaped(m_where.path).c_str(), escaped(identity).c_str());
    // A stop requested during the open is seen by run() next, which then closes the device because
    // the state is Open.
    m_state = State::Open;
    m_openedAt = m_clock.now();
    m_vanishHint = std::move(hint);
    // Lines the caller has set are applied again, on or off; one never set is left as the open
    // made it.
    for (std::size_t i = 0; i < m_wanted.size(); ++i)
        m_changedLines[i] = m_wanted[i].has_value();
}

std::string Port::vanishHintFor(const std::string &path) const
{
    // Calling an empty std::function would throw, so a platform without a hint yields an empty
    // string.
    return m_platform.vanishHint ? m_platform.vanishHint(path) : std::string();
}

void Port::applyLines(const std::array<std::optional<bool>, 2> &lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i])
            m_device->setLine(Device::Line(i), *lines[i]);
}

} // namespace torma
