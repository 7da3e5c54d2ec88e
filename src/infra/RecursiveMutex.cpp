#include "infra/RecursiveMutex.h"

#include "platform/ThreadId.h"

namespace Orvane {
namespace Infra {

CRecursiveMutex::CRecursiveMutex() : m_mutex(), m_depth(0), m_owner(0)
{
    pthread_mutex_init(&m_mutex, nullptr);
}

CRecursiveMutex::~CRecursiveMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

bool CRecursiveMutex::enter()
{
    int self = Platform::currentThreadId();
    // Only the owner itself can see its own id here, so a relaxed read is enough.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return true;
    }
    pthread_mutex_lock(&m_mutex);
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return true;
}

bool CRecursiveMutex::leave()
{
    if (--m_depth == 0) {
        m_owner.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&m_mutex);
    }
    return true;
}

} // namespace Infra
} // namespace Orvane
