/*
 * Counts with an unnamed POSIX semaphore private to the process, turning its results into 0 or -1
 * and restarting waits that a signal handler interrupts.
 */
#include "infra/Semaphore.h"

#include "infra/Log.h"

#include <cerrno>
#include <ctime>

namespace Orvane {
namespace Infra {

CSemaphore::CSemaphore(int initialCount)
    : m_sem(), m_valid(sem_init(&m_sem, 0, initialCount < 0 ? 0u : unsigned(initialCount)) == 0)
{
    LUMA_ASSERT(m_valid);
}

CSemaphore::~CSemaphore()
{
    if (m_valid)
        sem_destroy(&m_sem);
}

int CSemaphore::pend()
{
    LUMA_ASSERT(m_valid);
    if (!m_valid)
        return -1;
    int rc;
    do
        rc = sem_wait(&m_sem);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int CSemaphore::tryPend()
{
    LUMA_ASSERT(m_valid);
    if (!m_valid)
        return -1;
    int rc;
    do
        rc = sem_trywait(&m_sem);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int CSemaphore::pendFor(long us)
{
    LUMA_ASSERT(m_valid);
    if (!m_valid)
        return -1;
    struct timespec end;
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline, so restarting after EINTR does not
    // lengthen the wait.
    clock_gettime(CLOCK_REALTIME, &end);
    end.tv_sec += us / 1000000;
    end.tv_nsec += (us % 1000000) * 1000;
    // tv_nsec must stay below one second: 1500000 us added at 0.7 s gives 1 s and 1200000000 ns,
    // carried to 2 s and 200000000 ns.
    if (end.tv_nsec >= 1000000000)
    {
        end.tv_nsec -= 1000000000;
        ++end.tv_sec;
    }
    int rc;
    do
        rc = sem_timedwait(&m_sem, &end);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int CSemaphore::post()
{
    if (!m_valid)
        return -1;
    return sem_post(&m_sem) == 0 ? 0 : -1;
}

} // namespace Infra
} // namespace Orvane
