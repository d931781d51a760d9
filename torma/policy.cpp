// What the entry points do: open, close, retiring a port whose thread hangs, and a fork. The
// port itself and its thread are in port.cpp.
#include "policy.h"

#include "paths.h"
#include "port.h"
#include "escape.h"
#include "trace.h"

#include <algorithm>
#include <utility>

namespace torma {
namespace {

const char *lineName(Device::Line line)
{
    return line == Device::Line::Rts ? "RTS" : "DTR";
}

} // namespace

Torma::Torma(Platform platform) : m_platform(std::move(platform)) {}

Torma::~Torma()
{
    closePort(m_platform.clock->now() + kCloseWait);
    for (auto &port : m_retired)
        if (!port->finished())
            keepToTheEnd(std::move(port));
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
    std::string identity = resolvedPath(where.path);
    if (m_port && m_port->holds(identity, *settings)) {
        if (m_port->flush(deadline)) {
            trace("OPENCOM(\"%s\"): %s is open already; kept open", printable(text).c_str(),
                  escaped(m_port->path()).c_str());
            return 1;
        }
        trace("OPENCOM(\"%s\"): %s does not answer; given up", printable(text).c_str(),
              escaped(m_port->path()).c_str());
        retire(takePort(), deadline);
        return 0;
    }
    closePort(std::min(m_platform.clock->now() + kCloseWait, deadline));
    if (where.path.empty()) {
        trace("OPENCOM(\"%s\"): no device is named for COM%d", printable(text).c_str(), settings->port);
        return 0;
    }
    if (stillHangsOn(identity)) {
        trace("OPENCOM(\"%s\"): an earlier call on %s still hangs; not opened again", printable(text).c_str(),
              escaped(where.path).c_str());
        return 0;
    }
    const std::string source = where.source;
    auto port = std::make_unique<Port>(m_platform, std::move(where), std::move(identity), *settings);
    if (!port->start(deadline)) {
        retire(std::move(port), deadline);
        return 0;
    }
    trace("OPENCOM(\"%s\"): %s open (%s)", printable(text).c_str(), escaped(port->path()).c_str(),
          escaped(source).c_str());
    setPort(std::move(port));
    return 1;
}

void Torma::close()
{
    closePort(m_platform.clock->now() + kCloseWait);
}

void Torma::closePort(TimePoint until)
{
    if (m_port) {
        trace("CLOSECOM: %s", escaped(m_port->path()).c_str());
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
        trace("%s: a device call hangs; the device is closed when it returns", escaped(port->path()).c_str());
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
    // Declared outside the locked block so that the ports are destroyed, and their threads joined,
    // after m_portsMutex is free. finished() takes the port's own mutex inside this one; port.cpp
    // never takes them the other way round.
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
    // open() has closed the earlier port by now, so m_port is null and the assignment destroys
    // nothing under the lock.
    std::lock_guard lock(m_portsMutex);
    m_port = std::move(port);
}

std::unique_ptr<Port> Torma::takePort()
{
    // The move leaves m_port null, so the slow wait in retire() can go on without the lock.
    std::lock_guard lock(m_portsMutex);
    return std::move(m_port);
}

void Torma::prepareFork()
{
    // Stays locked across the fork; the thread that forks unlocks it on both sides.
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
        keepToTheEnd(std::move(port));
    };
    if (m_port)
        letGo(m_port);
    for (auto &port : m_retired)
        letGo(port);
    // The entries are null by now, so no ~Port runs and nothing is joined.
    m_retired.clear();
    m_portsMutex.unlock();
}

} // namespace torma
