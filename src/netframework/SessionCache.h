// Process-wide caches of TLS client sessions keyed by "host:port".
#ifndef ORVANE_NETFRAMEWORK_SESSIONCACHE_H
#define ORVANE_NETFRAMEWORK_SESSIONCACHE_H

#include <map>
#include <string>

#include <openssl/ssl.h>

#include "infra/Mutex.h"

namespace Orvane {
namespace NetFramework {

class CSessionCache
{
public:
    CSessionCache();
    ~CSessionCache();

    CSessionCache(const CSessionCache&) = delete;
    CSessionCache& operator=(const CSessionCache&) = delete;

    // The session under key with one reference for the caller (free it with
    // SSL_SESSION_free), or null. Expired sessions are dropped first.
    SSL_SESSION* get(const std::string& key);
    // Stores session under key (taking a reference of its own), replacing
    // any other session held there.
    void put(SSL_SESSION* session, const std::string& key);
    // Number of sessions held (expired ones included until the next call).
    size_t size();
    void clear();

    // The two process-wide caches: index 0 for session option bit 0 set,
    // 1 for it clear.
    static CSessionCache& instance(int index);

private:
    void removeExpired();

    Infra::CMutex m_mutex;
    std::map<std::string, SSL_SESSION*> m_sessions;
};

} // namespace NetFramework
} // namespace Orvane

#endif
