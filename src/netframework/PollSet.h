#ifndef ORVANE_NETFRAMEWORK_POLLSET_H
#define ORVANE_NETFRAMEWORK_POLLSET_H

#include <poll.h>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "infra/Mutex.h"

namespace Orvane {
namespace NetFramework {

// The master descriptor sets: one pollfd per handle with its interest
// (read -> POLLIN, write -> POLLOUT, exception -> POLLPRI).
class CPollSet
{
public:
    void Set(int fd, std::uint32_t mask);
    void Remove(int fd);
    void Snapshot(std::vector<struct pollfd>& out);
    void Clear();
    std::size_t Size();

    static short toEvents(std::uint32_t mask);

private:
    void removeLocked(int fd);

    Infra::CMutex m_mutex;
    std::vector<struct pollfd> m_fds;
    std::vector<int> m_pos;  // fd -> index in m_fds, -1 when absent
};

} // namespace NetFramework
} // namespace Orvane

#endif
