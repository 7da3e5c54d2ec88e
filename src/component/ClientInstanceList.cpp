/*
 * Keeps the process's clients in one list and wraps client factories so that what they make ends
 * up there. IClientFactoryWrap::make creates a client, fills its record and appends it; find hands
 * it out with an added reference; releaseClientInstance and the timer-driven checkIdle take it out
 * again. The list is guarded by the pool's mutex, while logout and destruction run after that
 * mutex is left. Making clients is serialized by a second lock, which is taken before the pool's.
 */
#include "component/ClientInstanceList.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "component/ClientInternal.h"
#include "infra/Log.h"
#include "infra/Time.h"

namespace Orvane {
namespace Component {

namespace {

std::uint64_t defaultClock()
{
    return Infra::CTime::getCurrentMilliSecond();
}

// Atomic because the clock can be replaced while the timer's check is reading it.
std::atomic<CClientInstanceList::Clock> s_clock{&defaultClock};

typedef Detail::TScopedEnter<Infra::CRecursiveMutex> Enter;

// The client must have left the list and have no references. Logout comes first because it needs
// the live object.
void logoutAndDestroy(IClient* client)
{
    client->logout();
    client->destroy();
}

} // namespace

CClientInstanceList::CClientInstanceList() : m_timer("ClientCheck")
{
    // Last, so that the check never sees a half-built pool.
    m_timer.start(Infra::CTimer::Proc(&CClientInstanceList::checkIdle, this), 0, checkPeriodMs, 0,
                  60000);
}

CClientInstanceList::~CClientInstanceList()
{
    m_timer.stopAndWait();
}

CClientInstanceList* CClientInstanceList::instance()
{
    // Never destroyed: clients may still be released while the process exits.
    static CClientInstanceList* list = new CClientInstanceList;
    return list;
}

void CClientInstanceList::setClock(Clock clock)
{
    s_clock = clock ? clock : &defaultClock;
}

std::uint64_t CClientInstanceList::now()
{
    return s_clock.load()();
}

// The reference is added before the lock is left. Otherwise another thread's release could destroy
// the client between the match and the count.
IClient* CClientInstanceList::find(ClassID classId, const ServerInfo& info)
{
    Enter lock(m_mutex);
    for (IClient* client : m_clients) {
        if (clientIsSameAs(client, classId, info)) return Detail::onInstanceGot(client);
    }
    return nullptr;
}

// Runs the getId of the candidates with the pool locked, until one matches.
IClient* CClientInstanceList::find(ClassID classId, int id)
{
    Enter lock(m_mutex);
    for (IClient* client : m_clients) {
        if (clientIsSameAs(client, classId, id)) return Detail::onInstanceGot(client);
    }
    return nullptr;
}

// Stores the bare pointer and adds no reference.
void CClientInstanceList::append(IClient* client)
{
    Enter lock(m_mutex);
    m_clients.push_back(client);
}

// Compares addresses without following the pointer, so it can be asked about a client that is
// already destroyed.
bool CClientInstanceList::contains(IClient* client)
{
    Enter lock(m_mutex);
    return std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end();
}

std::size_t CClientInstanceList::size()
{
    Enter lock(m_mutex);
    return m_clients.size();
}

int CClientInstanceList::releaseClientInstance(IClient* client)
{
    int count;
    {
        Enter lock(m_mutex);
        // Counting down and leaving the list form one locked step, so find cannot return a client
        // whose count is 0.
        count = decreaseRefCount(client);
        if (count == 0) {
            auto it = std::find(m_clients.begin(), m_clients.end(), client);
            if (it != m_clients.end()) m_clients.erase(it);
        }
    }
    // Done without the lock, so a slow logout does not hold up other users of the pool.
    if (count == 0) logoutAndDestroy(client);
    return count;
}

void CClientInstanceList::checkIdle(unsigned long)
{
    std::vector<IClient*> idle;
    {
        Enter lock(m_mutex);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            // A count of 1 is the pool's own reference; a caller that still holds the client makes
            // it 2, and the client stays.
            if (clientIsIdle(*it) && getRefCount(*it) <= 1) {
                idle.push_back(*it);
                // Once off the list the client cannot be found again, so no lookup adds a
                // reference before the second loop drops the pool's.
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IClient* client : idle) {
        if (decreaseRefCount(client) <= 0) logoutAndDestroy(client);
    }
}

namespace {

// One lock for all wraps: it guards the map of wraps and the making of clients, so makes for
// different classes also wait for each other.
Infra::CRecursiveMutex& wrapLock()
{
    static Infra::CRecursiveMutex* mutex = new Infra::CRecursiveMutex;
    return *mutex;
}

} // namespace

IClientFactoryWrap::IClientFactoryWrap(IClient::IFactory* original) : m_original(original)
{
    LUMA_ASSERT(m_original != NULL);
}

ClassID IClientFactoryWrap::getClassID() const
{
    return m_original->getClassID();
}

IClientFactoryWrap* IClientFactoryWrap::wrap(IClient::IFactory* original)
{
    if (!original) return nullptr;
    // Wraps live as long as the process: callers may keep them.
    static std::map<IClient::IFactory*, IClientFactoryWrap*>* wraps =
        new std::map<IClient::IFactory*, IClientFactoryWrap*>;
    Enter lock(wrapLock());
    // The index operator inserts a null entry for a new factory, and the reference lets the next
    // line fill it in place.
    IClientFactoryWrap*& entry = (*wraps)[original];
    if (!entry) entry = new IClientFactoryWrap(original);
    return entry;
}

IClient* IClientFactoryWrap::create(const ServerInfo& info)
{
    return make(info, true);
}

IClient* IClientFactoryWrap::createAndMake(const ServerInfo& info)
{
    return make(info, false);
}

IClient* IClientFactoryWrap::make(const ServerInfo& info, bool persistent)
{
    // Held from the lookup to the append, so two factory lookups for the same device cannot both
    // miss and create a client each.
    Enter lock(wrapLock());
    CClientInstanceList* pool = CClientInstanceList::instance();
    ClassID classId = m_original->getClassID();
    bool local = classId && std::strcmp(classId, "Local") == 0;

    // A "Client" lookup reuses a working client of the device. A remote
    // lookup comes here only after the pool had none.
    if (persistent && !local) {
        // The reference that find added passes to the caller, or is given back if the client turns
        // out to be broken.
        if (IClient* found = pool->find(classId, info)) {
            if (!clientIsBroken(found)) {
                setCurrentClient(found);
                return found;
            }
            ClientFactory::releaseClientObject(found);
        }
    }

    IClient* client = m_original->create(info);
    if (!client) return nullptr;
    Detail::ClientInternal* record = clientInternal(client);
    record->className = classId ? classId : "";
    record->info.assign(info);
    record->persistent = persistent;
    // Must be set before pooling: with the initial 0, the next check would see an age far above
    // 300000 ms and drop the new client.
    record->lastUse = CClientInstanceList::now();
    // Every pooled client counts as handed out, so each pool lookup adds a
    // reference for its caller.
    markInstance(client);
    if (persistent) {
        // No pool reference exists here, so the mark is set at once; otherwise the first remote
        // lookup would release the caller's.
        record->inUse = 1;
    } else {
        Detail::onObjectCreated(client);
        client->addRef();  // the caller's; the first reference stays with the pool
    }

    if (!local) {
        // An equal client may be the broken one passed over above, or one added by another thread
        // after a remote lookup's own search. It is only logged, and the new client is pooled
        // beside it.
        if (IClient* equal = pool->find(classId, info)) {
            LUMA_LOG_THIS(Infra::logLevelError,
                          "remote client instance %p has been in CClientInstanceList already.\n",
                          (void*)equal);
            ClientFactory::releaseClientObject(equal);
        }
    }
    // Comes after the record is filled, because other threads can match against class name and
    // description as soon as the client is listed.
    pool->append(client);
    setCurrentClient(client);
    return client;
}

} // namespace Component
} // namespace Orvane
