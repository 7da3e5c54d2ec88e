/*
 * Implements the base part of a client and the state operations that the pool and the factory
 * lookup run on it. They all work on one ClientInternal record, created with the client and freed
 * with it. clientLogin and clientUpdateBroken ask the client itself and then store the outcome as
 * its state, which the state queries read without touching the connection. Reference counts go
 * through the pool, and the last functions keep the current client's id in a per-thread slot.
 */
#include "component/Client.h"

#include <cstring>

#include "component/ClientInstanceList.h"
#include "component/ClientInternal.h"
#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "infra/Log.h"
#include "infra/ThreadSpecific.h"

namespace Orvane {
namespace Component {

namespace Detail {

// "Local.Config" gives "Local", a name without a dot is returned whole, and null gives an empty
// string.
std::string clientClassOf(ClassID classId)
{
    if (!classId) return std::string();
    const char* dot = std::strchr(classId, '.');
    return dot ? std::string(classId, dot - classId) : std::string(classId);
}

// The conversion to the base needs the full class definition, which ComPtr.h does not have. Null
// stays null.
IUnknown* clientUnknown(IClient* client)
{
    return client;
}

} // namespace Detail

IClient::IClient() : m_internal(new Detail::ClientInternal) {}

IClient::~IClient()
{
    delete m_internal;
}

// The count drops under the pool's lock, so a lookup cannot pick up a client that is just reaching
// 0. When 0 is returned, this object is already destroyed.
int IClient::release()
{
    return ClientFactory::releaseClientObject(this);
}

bool IClient::getCurrentTime(Infra::CTime&)
{
    Infra::setLastError(errorNotSupported);
    return false;
}

bool IClient::setCurrentTime(const Infra::CTime&, int)
{
    Infra::setLastError(errorNotSupported);
    return false;
}

bool IClient::loginAgain(ServerInfo&)
{
    Infra::setLastError(errorNotSupported);
    return false;
}

bool IClient::reserved(void*)
{
    Infra::setLastError(errorNotSupported);
    return false;
}

bool IClient::loginFirst()
{
    Infra::setLastError(errorNotSupported);
    return false;
}

bool IClient::getChallenge(Challenge*)
{
    Infra::setLastError(errorNotSupported);
    return false;
}

bool IClient::attachStatusProc(StatusProc proc)
{
    return m_internal->statusSignal.attach(proc, 0) > 0;
}

bool IClient::detachStatusProc(StatusProc proc)
{
    return m_internal->statusSignal.detach(proc, false) >= 0;
}

bool IClient::setUserName(const char* userName)
{
    Infra::CGuard guard(m_internal->mutex);
    // The first name wins. A later call with another name still returns true, so the result does
    // not tell whether the name was stored.
    if (m_internal->userNameSaved) {
        LUMA_LOG_THIS(Infra::logLevelWarn, "username of client has already saved.\n");
        return true;
    }
    m_internal->info.setUserName(userName);
    m_internal->userNameSaved = true;
    return true;
}

bool IClient::getServerInfo(ServerInfo& out)
{
    Infra::CGuard guard(m_internal->mutex);
    const ServerInfo& mine = m_internal->info.get();
    // The assignment below overwrites the whole structure, so the caller's timeout and trailing
    // words are saved first and put back after it.
    std::uint16_t timeout = out.timeout;
    std::uint32_t words[14];
    std::memcpy(words, out.reservedWords, sizeof(words));
    out = mine;
    out.timeout = timeout;
    std::memcpy(out.reservedWords, words, sizeof(words));
    if (!mine.userName || !*mine.userName)
        LUMA_LOG_THIS(Infra::logLevelWarn, "userName of client is a null string!\n");
    return true;
}

Detail::ClientInternal* clientInternal(IClient* client)
{
    if (!(client != nullptr && client->m_internal != nullptr))
        Infra::assertionFailed("client != NULL && client->m_internal != NULL", __PRETTY_FUNCTION__,
                               __FILE__, __LINE__);
    return client->m_internal;
}

// A failed login leaves the state as it was, so a broken client stays broken and a created one can
// be tried again. The login itself runs without the record's mutex.
bool clientLogin(IClient* client)
{
    Detail::ClientInternal* record = clientInternal(client);
    // Set before the attempt, so a failed login also restarts the idle period.
    record->lastUse = CClientInstanceList::now();
    if (!client->login()) return false;
    Infra::CTime now = Infra::CTime::getCurrentTime();
    {
        Infra::CGuard guard(record->mutex);
        record->loginTime = now;
    }
    // Set last: a thread that sees the client logged in finds the login time already written.
    record->state = IClient::statusLogined;
    return true;
}

// Moves the state in one direction only; a client that reports no loss keeps whatever state it
// had. The call counts as a use either way.
bool clientUpdateBroken(IClient* client)
{
    Detail::ClientInternal* record = clientInternal(client);
    record->lastUse = CClientInstanceList::now();
    if (!client->isBroken()) return false;
    record->state = IClient::statusBroken;
    return true;
}

bool clientIsCreated(IClient* client)
{
    return clientInternal(client)->state == IClient::statusCreated;
}

bool clientIsLogined(IClient* client)
{
    return clientInternal(client)->state == IClient::statusLogined;
}

bool clientIsBroken(IClient* client)
{
    return clientInternal(client)->state == IClient::statusBroken;
}

bool clientIsIdle(IClient* client)
{
    Detail::ClientInternal* record = clientInternal(client);
    if (record->state != IClient::statusCreated || record->persistent) return false;
    std::uint64_t now = CClientInstanceList::now();
    std::uint64_t last = record->lastUse;
    // The first test guards the unsigned subtraction: with last 5000 and now 4000 it would wrap to
    // a huge age. An age of exactly 300000 is not idle yet, 300001 is.
    return now > last && now - last > (std::uint64_t)CClientInstanceList::idleLimitMs;
}

// The exchange is atomic, so among threads racing on an unmarked client just one gets 0, and that
// one takes over the pool's reference.
int clientGetAndMarkUsing(IClient* client)
{
    return clientInternal(client)->inUse.exchange(1);
}

bool clientIsSameAs(IClient* client, ClassID classId, int id)
{
    Detail::ClientInternal* record = clientInternal(client);
    if (record->className != Detail::clientClassOf(classId)) return false;
    int own = -1;
    client->getId(own);
    return own == id;
}

// classId is cut at its first dot but the stored class name is compared whole, so "Local.Config"
// matches a client of class "Local". The name needs no lock because it is set before the client
// enters the pool.
bool clientIsSameAs(IClient* client, ClassID classId, const ServerInfo& info)
{
    Detail::ClientInternal* record = clientInternal(client);
    if (record->className != Detail::clientClassOf(classId)) return false;
    Infra::CGuard guard(record->mutex);
    return isSameForClientPool(record->info.get(), info);
}

int ClientFactory::releaseClientObject(IClient* client)
{
    if (!client) Infra::assertionFailed("client != NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return CClientInstanceList::instance()->releaseClientInstance(client);
}

bool setCurrentClient(IClient* client)
{
    if (!client) return false;
    int id = -1;
    client->getId(id);
    // Widening through the signed type keeps a negative id intact: -1 is stored with all bits set
    // and reads back as -1.
    return Infra::currentClientSlot().set((std::uintptr_t)(std::intptr_t)id);
}

int getCurrentClientId()
{
    std::uintptr_t value = 0;
    if (!Infra::currentClientSlot().get(value)) return 0;
    return (int)(std::intptr_t)value;
}

} // namespace Component
} // namespace Orvane
