#ifndef ORVANE_NETFRAMEWORK_PSEUDOID_H
#define ORVANE_NETFRAMEWORK_PSEUDOID_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "infra/Mutex.h"

namespace Orvane {
namespace NetFramework {

// The ids of handlers, reactor timers, close records and the poll token.
// Released ids wait in a ring; fresh ids are multiples of 256 from -25600
// downwards.
class CPseudoId
{
public:
    CPseudoId();
    std::int32_t Allocate();
    void Release(std::int32_t id);
    // Ring of 2048 slots; the fresh counter restarts only when asked.
    void Reset(bool restartCounter);
    void FreeRing();

private:
    Infra::CMutex m_mutex;
    std::int32_t m_fresh;
    std::vector<std::int32_t> m_ring;
    std::size_t m_head;
    std::size_t m_count;
};

} // namespace NetFramework
} // namespace Orvane

#endif
