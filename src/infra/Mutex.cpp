/*
 * Builds the lock on a pthread mutex and reports contention only through tryEnter.
 */
#include "infra/Mutex.h"

namespace Orvane {
namespace Infra {

CMutex::CMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The default type may deadlock when its owner locks again; this one counts entries instead.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

bool CMutex::enter()
{
    pthread_mutex_lock(&m_mutex);
    return true;
}

bool CMutex::tryEnter()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

bool CMutex::leave()
{
    pthread_mutex_unlock(&m_mutex);
    return true;
}

} // namespace Infra
} // namespace Orvane
