#include "policy.h"

#include "trace.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

namespace torma {
namespace {

using namespace std::chrono_literals;

constexpr int kQuietCharacters = 3;
constexpr auto kShortestQuiet = 20ms;

class SteadyClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                   TimePoint deadline) const override
    {
        changed.wait_until(lock, deadline);
    }
};

// Two names of one device compare equal once symbolic links are resolved; a name that does not
// resolve is compared as it stands.
std::string identityOf(const std::string &path)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

bool sameLine(const PortSettings &a, const PortSettings &b)
{
    return a.baud == b.baud && a.parity == b.parity && a.dataBits == b.dataBits && a.stopBits == b.stopBits;
}

const char *lineName(Device::Line line)
{
    return line == Device::Line::Rts ? "RTS" : "DTR";
}

// The clock and the ports the library cannot join live on the heap: a thread left hanging
// still uses them when its call returns, and that may be after the library's own objects are
// gone, at the end of the process. A library that leaves no thread behind frees them as it goes.
struct Heap
{
    const Clock *clock = nullptr;
    std::vector<Port *> *kept = nullptr;
    ~Heap()
    {
        if (kept && !kept->empty())
            return;
        delete clock;
        delete kept;
    }
};
Heap g_heap; // constant-initialised, so destroyed after every object that the library makes later

// Ports whose thread the library cannot join: one that still hangs when the library goes, and,
// in a child after fork(), every port, whose thread stayed in the parent. Never destroyed.
std::vector<Port *> &keptToTheEnd()
{
    static std::vector<Port *> *const ports = g_heap.kept = new std::vector<Port *>;
    return *ports;
}

} // namespace

const Clock &steadyClock()
{
    static const Clock *const clock = g_heap.clock = new SteadyClock;
    return *clock;
}

Duration quietGapFor(const PortSettings &s)
{
    const int bits = 1 + s.dataBits + (s.parity != Parity::None) + s.stopBits;
    const auto characters = std::chrono::microseconds(1'000'000LL * bits * kQuietCharacters / s.baud);
    return std::max<Duration>(characters, kShortestQuiet);
}

// One open port and its I/O thread. The thread alone uses the device (wake() aside); the
// caller and the thread share the rest under m_mutex, held only for moments, never across a
// device call. The port has its own copy of the platform, so that a thread left hanging needs
// nothing of the library's state but its port.
class Port
{
public:
    Port(const Platform &platform, Location where, std::string identity, PortSettings settings)
        : m_platform(platform), m_clock(*platform.clock), m_where(std::move(where)),
          m_identity(std::move(identity)), m_settings(settings), m_bursts(quietGapFor(settings)),
          m_device(platform.makeDevice())
    {
    }
    ~Port()
    {
        requestStop();
        if (m_thread.joinable())
            m_thread.join();
    }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    const std::string &path() const { return m_where.path; }

    // Starts the thread, which opens the device; waits for that open until `deadline`. One that
    // has not returned by then hangs.
    bool start(TimePoint deadline)
    {
        m_thread = std::thread(&Port::run, this);
        std::unique_lock lock(m_mutex);
        while (m_state == State::Opening && m_clock.now() < deadline)
            m_clock.waitUntil(m_changed, lock, deadline);
        if (m_state == State::Opening) {
            m_givenUp = true;
            m_hangs = true;
            trace("open of %s did not return within %lld s; given up", m_where.path.c_str(),
                  static_cast<long long>(Torma::kOpenBound.count()));
        }
        return m_state == State::Open || m_state == State::Lost;
    }

    // The caller gave up waiting for the thread once; it is not waited for again.
    bool hangs() const { return m_hangs; }
    void setHangs() { m_hangs = true; }

    // The device that the thread holds or is opening.
    std::string identity() const
    {
        std::lock_guard lock(m_mutex);
        return m_identity;
    }

    // The device is open now, is `identity` and has the line settings of `settings`.
    bool holds(const std::string &identity, const PortSettings &settings) const
    {
        std::lock_guard lock(m_mutex);
        return m_state == State::Open && m_identity == identity && sameLine(m_settings, settings);
    }

    // Drops what was received so far, in the kernel too; waits for the thread until
    // `deadline`. false when the thread did not get to it: it hangs.
    bool flush(TimePoint deadline)
    {
        std::unique_lock lock(m_mutex);
        m_bursts.clear();
        m_flushWanted = true;
        const unsigned done = m_flushes + 1;
        wakeThread(lock);
        while (m_flushes < done && !m_finished && m_clock.now() < deadline)
            m_clock.waitUntil(m_changed, lock, deadline);
        if (m_flushes < done)
            m_hangs = true;
        return !m_hangs;
    }

    int readByte()
    {
        std::lock_guard lock(m_mutex);
        return m_bursts.take(m_clock.now());
    }

    void setLine(Device::Line line, bool on)
    {
        std::unique_lock lock(m_mutex);
        m_wanted[std::size_t(line)] = on;
        m_changedLines[std::size_t(line)] = true;
        wakeThread(lock);
    }

    void requestStop()
    {
        std::unique_lock lock(m_mutex);
        m_stop = true;
        wakeThread(lock);
    }

    // True when the thread has ended by `deadline`.
    bool waitFinished(TimePoint deadline)
    {
        std::unique_lock lock(m_mutex);
        while (!m_finished && m_clock.now() < deadline)
            m_clock.waitUntil(m_changed, lock, deadline);
        return m_finished;
    }

    bool finished() const
    {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }

    // In a child after fork(), where the thread is not: lets go of the device's descriptors
    // without touching the device. The port is never used or destroyed after this.
    void forgetInChild() { m_device->forget(); }

private:
    enum class State { Opening, Open, Lost, Closed };

    void wakeThread(std::unique_lock<std::mutex> &lock)
    {
        m_changed.notify_all();
        lock.unlock();
        m_device->wake();
        lock.lock();
    }

    void run()
    {
        const bool opened = m_device->open(m_where.path, m_settings);
        std::string hint = opened ? vanishHintFor(m_where.path) : std::string();
        std::unique_lock lock(m_mutex);
        m_vanishHint = std::move(hint);
        m_state = opened ? State::Open : State::Closed;
        m_openedAt = m_clock.now();
        m_changed.notify_all();
        while (opened && !m_stop) {
            if (m_flushWanted) {
                m_flushWanted = false;
                if (m_state == State::Open)
                    unlocked(lock, [&] { m_device->flushInput(); });
                m_bursts.clear();
                ++m_flushes;
                m_changed.notify_all();
            } else if (m_state == State::Open && (m_changedLines[0] || m_changedLines[1])) {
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
        if (m_state == State::Open) {
            if (m_givenUp)
                trace("%s opened late; closed again", m_where.path.c_str());
            unlocked(lock, [&] { m_device->close(); });
        }
        m_state = State::Closed;
        m_finished = true;
        m_changed.notify_all();
    }

    template <typename F>
    void unlocked(std::unique_lock<std::mutex> &lock, F f)
    {
        lock.unlock();
        f();
        lock.lock();
    }

    void lose(std::unique_lock<std::mutex> &lock)
    {
        const bool soon = m_clock.now() - m_openedAt < kVanishedSoon;
        trace("%s lost%s", m_where.path.c_str(), soon ? m_vanishHint.c_str() : "");
        unlocked(lock, [&] { m_device->close(); });
        m_state = State::Lost;
        m_nextLook = m_clock.now() + Torma::kReopenInterval;
    }

    void lookAgain(std::unique_lock<std::mutex> &lock)
    {
        m_nextLook = m_clock.now() + Torma::kReopenInterval;
        std::string path;
        std::string identity;
        unlocked(lock, [&] {
            path = m_platform.relocate(m_where);
            if (!path.empty())
                identity = identityOf(path);
        });
        if (path.empty())
            return;
        // Named before the open, which may hang: the device must not be opened twice meanwhile.
        m_identity = identity;
        bool back = false;
        std::string hint;
        unlocked(lock, [&] {
            back = m_device->open(path, m_settings);
            if (back)
                hint = vanishHintFor(path);
        });
        if (!back)
            return;
        trace("%s is back as %s", m_where.path.c_str(), identity.c_str());
        m_state = State::Open;
        m_openedAt = m_clock.now();
        m_vanishHint = std::move(hint);
        for (std::size_t i = 0; i < m_wanted.size(); ++i)
            m_changedLines[i] = m_wanted[i].has_value();
    }

    std::string vanishHintFor(const std::string &path) const
    {
        return m_platform.vanishHint ? m_platform.vanishHint(path) : std::string();
    }

    void applyLines(const std::array<std::optional<bool>, 2> &lines)
    {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i])
                m_device->setLine(Device::Line(i), *lines[i]);
    }

    const Platform m_platform;
    const Clock &m_clock;
    const Location m_where;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // any change of what follows
    std::string m_identity;
    const PortSettings m_settings;
    State m_state = State::Opening;
    bool m_stop = false;
    bool m_givenUp = false; // start() stopped waiting for the first open
    bool m_hangs = false;   // the caller's own: it gave up waiting for the thread
    bool m_finished = false;
    bool m_flushWanted = false;
    unsigned m_flushes = 0;
    std::array<std::optional<bool>, 2> m_wanted; // RTS and DTR, as Device::Line numbers them
    std::array<bool, 2> m_changedLines{};        // not yet applied to the device
    TimePoint m_nextLook{};
    TimePoint m_openedAt{}; // when the device last appeared, for the hint on a loss soon after
    std::string m_vanishHint; // that hint, asked when it appeared
    Bursts m_bursts;

    // The thread's own.
    std::unique_ptr<Device> m_device;
    std::vector<unsigned char> m_received;
    std::thread m_thread;
};

Torma::Torma(Platform platform) : m_platform(std::move(platform)) {}

Torma::~Torma()
{
    closePort(m_platform.clock->now() + kCloseBound);
    for (auto &port : m_retired)
        if (!port->finished())
            keptToTheEnd().push_back(port.release());
    m_retired.clear(); // joins the threads that have ended
}

std::int16_t Torma::open(const char *text)
{
    const TimePoint deadline = m_platform.clock->now() + kOpenWait;
    reapRetired();
    const auto settings = parseSettings(text ? text : "");
    if (!settings) {
        trace("OPENCOM(\"%s\"): not a settings text", printable(text).c_str());
        closePort(deadline);
        return 0;
    }
    Location where = m_platform.locate(settings->port);
    std::string identity = identityOf(where.path);
    if (m_port && m_port->holds(identity, *settings)) {
        if (m_port->flush(deadline)) {
            trace("OPENCOM(\"%s\"): %s is open already; kept open", printable(text).c_str(), m_port->path().c_str());
            return 1;
        }
        trace("OPENCOM(\"%s\"): %s does not answer; given up", printable(text).c_str(), m_port->path().c_str());
        retire(takePort(), deadline);
        return 0;
    }
    closePort(std::min(m_platform.clock->now() + kCloseBound, deadline));
    if (where.path.empty()) {
        trace("OPENCOM(\"%s\"): no device is named for COM%d", printable(text).c_str(), settings->port);
        return 0;
    }
    if (stillHangsOn(identity)) {
        trace("OPENCOM(\"%s\"): an earlier call on %s still hangs; not opened again", printable(text).c_str(),
              where.path.c_str());
        return 0;
    }
    const std::string source = where.source;
    auto port = std::make_unique<Port>(m_platform, std::move(where), std::move(identity), *settings);
    if (!port->start(deadline)) {
        retire(std::move(port), deadline);
        return 0;
    }
    trace("OPENCOM(\"%s\"): %s open (%s)", printable(text).c_str(), port->path().c_str(), source.c_str());
    setPort(std::move(port));
    return 1;
}

void Torma::close()
{
    closePort(m_platform.clock->now() + kCloseBound);
}

void Torma::closePort(TimePoint until)
{
    if (m_port) {
        trace("CLOSECOM: %s", m_port->path().c_str());
        retire(takePort(), until);
    }
    reapRetired();
}

std::int16_t Torma::readByte()
{
    return std::int16_t(m_port ? m_port->readByte() : -1);
}

void Torma::setLine(Device::Line line, bool on)
{
    if (m_port)
        m_port->setLine(line, on);
    else
        trace("%s(%d): no port open", lineName(line), on);
}

void Torma::retire(std::unique_ptr<Port> port, TimePoint until)
{
    port->requestStop();
    if (!port->hangs() && !port->waitFinished(until)) {
        port->setHangs();
        trace("%s: a device call hangs; the device is closed when it returns", port->path().c_str());
    }
    if (!port->hangs())
        return; // its thread has ended and is joined here
    if (m_platform.keepLoaded)
        m_platform.keepLoaded();
    std::lock_guard lock(m_portsMutex);
    m_retired.push_back(std::move(port));
}

void Torma::reapRetired()
{
    std::vector<std::unique_ptr<Port>> ended;
    {
        std::lock_guard lock(m_portsMutex);
        for (auto it = m_retired.begin(); it != m_retired.end();)
            if ((*it)->finished()) {
                ended.push_back(std::move(*it));
                it = m_retired.erase(it);
            } else {
                ++it;
            }
    }
    // Joined here, outside the lock.
}

std::size_t Torma::threadsHanging() const
{
    return std::size_t(std::count_if(m_retired.begin(), m_retired.end(),
                                     [](const std::unique_ptr<Port> &port) { return !port->finished(); }));
}

bool Torma::stillHangsOn(const std::string &identity) const
{
    return std::any_of(m_retired.begin(), m_retired.end(), [&](const std::unique_ptr<Port> &port) {
        return !port->finished() && port->identity() == identity;
    });
}

void Torma::setPort(std::unique_ptr<Port> port)
{
    std::lock_guard lock(m_portsMutex);
    m_port = std::move(port);
}

std::unique_ptr<Port> Torma::takePort()
{
    std::lock_guard lock(m_portsMutex);
    return std::move(m_port);
}

void Torma::prepareFork()
{
    m_portsMutex.lock();
}

void Torma::parentAfterFork()
{
    m_portsMutex.unlock();
}

void Torma::childAfterFork()
{
    // The child has the parent's memory but only the thread that forked: every port's thread
    // stayed behind. Restoring a device's settings here would change the parent's port, and
    // joining would wait for a thread that is not there; the child closes its copies of the
    // descriptors and keeps the ports, unused, to its end.
    auto letGo = [](std::unique_ptr<Port> &port) {
        port->forgetInChild();
        keptToTheEnd().push_back(port.release());
    };
    if (m_port)
        letGo(m_port);
    for (auto &port : m_retired)
        letGo(port);
    m_retired.clear();
    m_portsMutex.unlock();
}

} // namespace torma
