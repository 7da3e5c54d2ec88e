/*
 * Keeps the link between media objects and the login they came from, and sends disconnect and
 * reconnect notices through that login's callbacks. A table from login to objects, guarded by one
 * lock together with each m_login, lets either side go first: an object's destructor removes its
 * own entry, while releaseLogin clears the links of those left. The notices share notifyLogin,
 * which does nothing once the link is gone.
 */
#include "api/VideoHelp.h"

#include <map>
#include <string>

#include "api/Login.h"
#include "infra/Guard.h"
#include "infra/Mutex.h"

using Orvane::Infra::CGuard;

namespace {

// Built on first use and never freed: objects may still be destroyed while
// the library unloads.
Orvane::Infra::CMutex& registryLock()
{
    static Orvane::Infra::CMutex* lock = new Orvane::Infra::CMutex;
    return *lock;
}

// One login may have several objects, hence the multimap. Use it only under registryLock.
std::multimap<CLogin*, CVideoHelp*>& registry()
{
    static std::multimap<CLogin*, CVideoHelp*>* table = new std::multimap<CLogin*, CVideoHelp*>;
    return *table;
}

// The caller holds registryLock. Erasing by key would drop the login's other objects too, so the
// one matching entry is searched for.
void unregister(CLogin* login, CVideoHelp* object)
{
    auto range = registry().equal_range(login);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == object) {
            registry().erase(it);
            return;
        }
    }
}

} // namespace

CVideoHelp::CVideoHelp(CLogin* login)
    : m_flux(0), m_progressTime(0.0), m_progressCount(0), m_progressTotal(0), m_login(login)
{
    if (login) {
        CGuard g(registryLock());
        registry().emplace(login, this);
    }
}

CVideoHelp::~CVideoHelp()
{
    // Taken before m_login is read, since releaseLogin may be clearing it on another thread; after
    // that the entry is already gone and there is nothing to unregister.
    CGuard g(registryLock());
    if (m_login)
        unregister(m_login, this);
    m_login = nullptr;
}

std::uint32_t CVideoHelp::getFlux()
{
    // Reading and zeroing are one atomic step, so bytes added at the same moment count in this
    // query or the next, never in neither.
    return m_flux.exchange(0);
}

void CVideoHelp::releaseLogin(CLogin* login)
{
    CGuard g(registryLock());
    auto range = registry().equal_range(login);
    for (auto it = range.first; it != range.second; ++it)
        it->second->m_login = nullptr;
    registry().erase(range.first, range.second);
}

bool CVideoHelp::hasLogin() const
{
    CGuard g(registryLock());
    // The answer can be out of date as soon as the lock is released.
    return m_login != nullptr;
}

namespace {

// Copies the login's delegate and what it is told under the registry lock,
// then calls the application outside it.
template <class Proc, class Get, class Call>
void notifyLogin(CLogin* const& link, Get get, Call call)
{
    Proc proc;
    QVIX_USER user = 0;
    QVIX_HANDLE login = 0;
    std::string address;
    std::uint32_t port = 0;
    {
        CGuard g(registryLock());
        if (!link)
            return;
        (link->*get)(proc, user);
        if (proc.empty())
            return;
        login = link->handle();
        // Copied into a local string, so the pointer given to the application stays valid even if
        // the login is destroyed during the call.
        address = link->address();
        port = link->mediaPort();
    }
    call(proc, login, address.c_str(), port, user);
}

}  // namespace

void CVideoHelp::notifyDisconnect(int reason)
{
    notifyLogin<QVIX_DisconnectCallBack>(
        m_login, &CLogin::getDisconnectCallback,
        [reason](QVIX_DisconnectCallBack& proc, QVIX_HANDLE login, const char* address, std::uint32_t port,
                 QVIX_USER user) { proc(login, address, port, reason, user); });
}

void CVideoHelp::notifyReconnect()
{
    notifyLogin<QVIX_ReconnectCallBack>(
        m_login, &CLogin::getReconnectCallback,
        [](QVIX_ReconnectCallBack& proc, QVIX_HANDLE login, const char* address, std::uint32_t port,
           QVIX_USER user) { proc(login, address, port, user); });
}
