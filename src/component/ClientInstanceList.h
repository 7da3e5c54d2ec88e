#ifndef ORVANE_COMPONENT_CLIENTINSTANCELIST_H
#define ORVANE_COMPONENT_CLIENTINSTANCELIST_H

#include <cstdint>
#include <list>

#include "component/Client.h"
#include "infra/RecursiveMutex.h"
#include "infra/Timer.h"

namespace Orvane {
namespace Component {

// The process-wide pool of clients, one per device description and class.
//
// References: a client made for a remote lookup (createAndMake) starts with
// one reference owned by the pool and one for the caller. The first lookup
// that marks the client in use takes over the pool's reference, so from then
// on the client lives exactly as long as its users hold it, and the last
// release logs it out and destroys it. A client whose in-use mark is still
// clear is kept by the pool's reference until the idle check drops it. A
// client made by a "Client" factory lookup is marked in use from the start.
class CClientInstanceList
{
public:
    typedef std::uint64_t (*Clock)();

    enum
    {
        checkPeriodMs = 60,
        idleLimitMs = 300000
    };

    static CClientInstanceList* instance();

    // Under the pool lock: the first client of the class (part before the
    // first '.') whose description equals info, with a reference; or null.
    IClient* find(ClassID classId, const ServerInfo& info);
    // The first client of the class whose getId gives id, with a reference.
    IClient* find(ClassID classId, int id);
    void append(IClient* client);
    bool contains(IClient* client);
    std::size_t size();

    // Drops one reference; at 0 the client leaves the pool and is logged out
    // and destroyed (outside the lock). The new count.
    int releaseClientInstance(IClient* client);

    // The "ClientCheck" timer's procedure: clients that are idle and held by
    // at most the pool's reference leave the pool; at 0 they are logged out
    // and destroyed.
    void checkIdle(unsigned long argument = 0);

    // The millisecond clock of last-use times and the idle rule (tests).
    static void setClock(Clock clock);
    static std::uint64_t now();

private:
    CClientInstanceList();
    ~CClientInstanceList();

    Infra::CRecursiveMutex m_mutex;
    std::list<IClient*> m_clients;
    Infra::CTimer m_timer;
};

// Wraps a registered "Client" factory: its lookups go through the pool.
class IClientFactoryWrap : public IClient::IFactory
{
public:
    explicit IClientFactoryWrap(IClient::IFactory* original);

    ClassID getClassID() const override;
    // A pooled, not broken client of this class for info, or a new one made
    // by the wrapped factory and marked in use; the caller owns one reference.
    IClient* create(const ServerInfo& info) override;
    // A new client for a remote lookup (see CClientInstanceList).
    IClient* createAndMake(const ServerInfo& info);

    // The one wrap of a factory, made on first request.
    static IClientFactoryWrap* wrap(IClient::IFactory* original);

private:
    IClient* make(const ServerInfo& info, bool persistent);

    IClient::IFactory* m_original;
};

} // namespace Component
} // namespace Orvane

#endif
