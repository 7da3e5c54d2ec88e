#include "netframework/PollSet.h"

#include "netframework/NetHandler.h"

namespace Orvane {
namespace NetFramework {

typedef Infra::CGuard Guard;

void CPollSet::Set(int fd, std::uint32_t mask)
{
    Guard g(m_mutex);
    short events = toEvents(mask);
    if (events == 0)
    {
        removeLocked(fd);
        return;
    }
    if (fd >= static_cast<int>(m_pos.size()))
        m_pos.resize(static_cast<std::size_t>(fd) + 1024, -1);
    int pos = m_pos[static_cast<std::size_t>(fd)];
    if (pos >= 0)
    {
        m_fds[static_cast<std::size_t>(pos)].events = events;
        return;
    }
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    m_pos[static_cast<std::size_t>(fd)] = static_cast<int>(m_fds.size());
    m_fds.push_back(p);
}

void CPollSet::Remove(int fd)
{
    Guard g(m_mutex);
    removeLocked(fd);
}

void CPollSet::Snapshot(std::vector<struct pollfd>& out)
{
    Guard g(m_mutex);
    out.assign(m_fds.begin(), m_fds.end());
}

void CPollSet::Clear()
{
    Guard g(m_mutex);
    m_fds.clear();
    m_pos.clear();
}

std::size_t CPollSet::Size()
{
    Guard g(m_mutex);
    return m_fds.size();
}

short CPollSet::toEvents(std::uint32_t mask)
{
    short e = 0;
    if (mask & CNetHandler::READ_MASK)
        e |= POLLIN;
    if (mask & CNetHandler::WRITE_MASK)
        e |= POLLOUT;
    if (mask & CNetHandler::EXCEPT_MASK)
        e |= POLLPRI;
    return e;
}

void CPollSet::removeLocked(int fd)
{
    if (fd < 0 || fd >= static_cast<int>(m_pos.size()))
        return;
    int pos = m_pos[static_cast<std::size_t>(fd)];
    if (pos < 0)
        return;
    std::size_t last = m_fds.size() - 1;
    if (static_cast<std::size_t>(pos) != last)
    {
        m_fds[static_cast<std::size_t>(pos)] = m_fds[last];
        m_pos[static_cast<std::size_t>(m_fds[last].fd)] = pos;
    }
    m_fds.pop_back();
    m_pos[static_cast<std::size_t>(fd)] = -1;
}

} // namespace NetFramework
} // namespace Orvane
