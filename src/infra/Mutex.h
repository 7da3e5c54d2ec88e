#ifndef ORVANE_INFRA_MUTEX_H
#define ORVANE_INFRA_MUTEX_H

#include <pthread.h>

namespace Orvane {
namespace Infra {

// Mutual exclusion. The owning thread may enter again and must then leave as
// often as it entered (callers rely on re-entry, so this is a recursive mutex).
class CMutex
{
public:
    CMutex();
    ~CMutex();

    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    bool enter();     // always true
    bool tryEnter();  // true when taken without waiting
    bool leave();     // always true

private:
    pthread_mutex_t m_mutex;
};

// Enters the mutex for the lifetime of the guard.
class CGuard
{
public:
    explicit CGuard(CMutex& mutex) : m_mutex(&mutex) { m_mutex->enter(); }
    ~CGuard() { m_mutex->leave(); }

    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

private:
    CMutex* m_mutex;
};

// Enters the mutex for the lifetime of the guard; asked not to wait, only
// when it is free at once (owns() tells).
class CGuardIfFree
{
public:
    CGuardIfFree(CMutex& mutex, bool wait) : m_mutex(&mutex), m_owns(wait ? mutex.enter() : mutex.tryEnter()) {}
    ~CGuardIfFree()
    {
        if (m_owns)
            m_mutex->leave();
    }
    bool owns() const { return m_owns; }

    CGuardIfFree(const CGuardIfFree&) = delete;
    CGuardIfFree& operator=(const CGuardIfFree&) = delete;

private:
    CMutex* m_mutex;
    bool m_owns;
};

} // namespace Infra
} // namespace Orvane

#endif
