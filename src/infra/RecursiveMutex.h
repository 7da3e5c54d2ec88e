#ifndef ORVANE_INFRA_RECURSIVEMUTEX_H
#define ORVANE_INFRA_RECURSIVEMUTEX_H

#include <atomic>
#include <pthread.h>

namespace Orvane {
namespace Infra {

// Mutex with an explicit owner and nesting depth: re-entry by the owner only
// counts, so it costs no system call.
class CRecursiveMutex
{
public:
    CRecursiveMutex();
    ~CRecursiveMutex();

    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    bool enter();  // always true
    bool leave();  // always true

private:
    pthread_mutex_t m_mutex;
    int m_depth;
    std::atomic<int> m_owner;  // kernel thread id of the owner, 0 when free
};

} // namespace Infra
} // namespace Orvane

#endif
