/*
 * Keeps TLS sessions for reuse in a string-keyed map that owns one OpenSSL reference per entry.
 * put adds that reference, and replacement, expiry and clear give it back, while get hands the
 * caller a further one. The public methods lock the mutex themselves, and both get and put drop
 * expired entries before they look up the key.
 */
#include "netframework/SessionCache.h"

#include <ctime>

namespace Orvane {
namespace NetFramework {

CSessionCache::CSessionCache() {}

CSessionCache::~CSessionCache() { clear(); }

// Relies on the caller holding m_mutex, as get and put do.
void CSessionCache::removeExpired()
{
    long now = static_cast<long>(std::time(nullptr));
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        SSL_SESSION* s = it->second;
        // A session created at 1000 with a timeout of 300 is kept at 1300 and dropped at 1301.
        if (now - SSL_SESSION_get_time(s) > SSL_SESSION_get_timeout(s)) {
            SSL_SESSION_free(s);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

SSL_SESSION* CSessionCache::get(const std::string& key)
{
    Infra::CGuard guard(m_mutex);
    removeExpired();
    auto it = m_sessions.find(key);
    if (it == m_sessions.end())
        return nullptr;
    // Taken under the lock, so a put or clear on another thread cannot free the session before the
    // caller has its reference.
    SSL_SESSION_up_ref(it->second);
    return it->second;
}

void CSessionCache::put(SSL_SESSION* session, const std::string& key)
{
    if (!session)
        return;
    Infra::CGuard guard(m_mutex);
    removeExpired();
    auto it = m_sessions.find(key);
    if (it != m_sessions.end()) {
        // The entry already holds its reference to this session; taking a second would leak one.
        if (it->second == session)
            return;
        SSL_SESSION_free(it->second);
        m_sessions.erase(it);
    }
    SSL_SESSION_up_ref(session);
    m_sessions[key] = session;
}

size_t CSessionCache::size()
{
    Infra::CGuard guard(m_mutex);
    return m_sessions.size();
}

void CSessionCache::clear()
{
    Infra::CGuard guard(m_mutex);
    for (auto& entry : m_sessions)
        SSL_SESSION_free(entry.second);
    m_sessions.clear();
}

namespace {

// Built when the library loads. OpenSSL is told not to clean itself up at
// exit, so the sessions freed by these destructors are still valid then.
struct Caches
{
    Caches() { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr); }
    CSessionCache cache[2];
};

Caches g_caches;

} // namespace

CSessionCache& CSessionCache::instance(int index) { return g_caches.cache[index ? 1 : 0]; }

} // namespace NetFramework
} // namespace Orvane
