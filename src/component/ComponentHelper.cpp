/*
 * Registers factories by interface and class, and resolves a lookup for a device into a factory
 * plus a logged-in client. getComponentFactory takes a client from the pool or has one made,
 * brings it to the logged-in state, and only then searches the registry. Client interfaces skip
 * that step and get a pooling wrap instead, which is how makeClient can call the same lookup
 * without endless recursion. The client's reference travels along the whole path: an error exit
 * gives it back, success passes it to the caller.
 */
#include "component/ComponentHelper.h"

#include <map>
#include <mutex>
#include <string>

#include "component/ClientInstanceList.h"
#include "component/ClientInternal.h"
#include "infra/LastError.h"
#include "infra/Log.h"
#include "infra/RecursiveMutex.h"

namespace Orvane {
namespace Component {
namespace Detail {

namespace {

struct Registry
{
    Infra::CRecursiveMutex mutex;
    // The outer key is the interface, the inner one the class. A null factory marks a class whose
    // factory was unregistered.
    std::map<std::string, std::map<std::string, IFactoryUnknown*>> factories;
};

// Never destroyed: static factories unregister while the process exits.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

typedef TScopedEnter<Infra::CRecursiveMutex> Enter;

// Called on each registration, but the table is installed once; threads arriving meanwhile wait
// until it is complete.
void registerErrorTexts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static const struct
        {
            std::uint32_t code;
            const char* text;
        } texts[] = {
            {errorInterfaceNotFound, "Component error: interface not found!"},
            {errorClassNotFound, "Component error: class not found!"},
            {errorClientNotFound, "Component error: client not found!"},
            {errorClientNotExist, "Component error: client not exist!"},
            {errorNotLogin, "Component error: not login yet!"},
            {errorTryingLogin, "Component error: tring login!"},
            {errorUserNameInvalid, "Component error: user's name not valid!"},
            {errorPasswordInvalid, "Component error: password not valid!"},
            {errorPeerBlocked, "Component error: peer has been blocked!"},
            {errorPeerInBlacklist, "Component error: peer in blacklist!"},
            {errorUserNameUsed, "Component error: user's name has been used!"},
            {errorTooManyConnections, "Component error: too many connections!"},
            {errorNoAuthority, "Component error: no authority!"},
            {errorCreateObject, "Component error: creating object failed!"},
            {errorGetInstance, "Component error: getting instance failed!"},
            {errorLoginChallenge, "Component error: login challenge!"},
            {errorUserOrPasswordInvalid, "Component error: User or password not valid!"},
        };
        for (const auto& t : texts) Infra::setErrorMessage(t.code, t.text);
    });
}

// Accepts null because lookups without a client share the same error exits, while
// releaseClientObject asserts on null.
void releaseClient(IClient* client)
{
    if (client) ClientFactory::releaseClientObject(client);
}

// A new, not yet logged-in client of the class's client class for info.
IClient* makeClient(ClassID classId, const ServerInfo& info)
{
    std::string clientClass = clientClassOf(classId);
    // Passing the empty description itself keeps this inner lookup from needing a client of its
    // own.
    IFactoryUnknown* factory =
        CComponentHelper::getComponentFactory("Client", clientClass.c_str(), emptyServerInfo());
    IClientFactoryWrap* wrap = dynamic_cast<IClientFactoryWrap*>(factory);
    // Also reached when the lookup returned null. The error set here then replaces the one the
    // lookup left, so the caller learns that the client is what was missing.
    if (!wrap) {
        Infra::setLastError(errorClientNotFound);
        return nullptr;
    }
    IClient* client = wrap->createAndMake(info);
    if (!client) Infra::setLastError(errorClientNotExist);
    return client;
}

} // namespace

bool CComponentHelper::registerFactory(IFactoryUnknown* factory, const char* iid)
{
    registerErrorTexts();
    if (!factory || !iid) return false;
    ClassID classId = factory->getClassID();
    Registry& r = registry();
    Enter lock(r.mutex);
    // A second registration for the same interface and class silently replaces the first. A null
    // class shares its key with an empty name.
    r.factories[iid][classId ? classId : ""] = factory;
    return true;
}

bool CComponentHelper::unregisterFactory(IFactoryUnknown* factory, const char* iid)
{
    if (!factory || !iid) return false;
    ClassID classId = factory->getClassID();
    Registry& r = registry();
    Enter lock(r.mutex);
    auto byIid = r.factories.find(iid);
    if (byIid == r.factories.end()) return false;
    auto byClass = byIid->second.find(classId ? classId : "");
    // A factory that replaced this one keeps its entry.
    if (byClass == byIid->second.end() || byClass->second != factory) return false;
    // The entry stays with a null factory instead of being erased, so later lookups report the
    // class as not found, not the interface.
    byClass->second = nullptr;
    return true;
}

// For callers that need the factory but no hold on the client. If nobody else uses that client,
// the release here is the last one and logs it out, although its id stays the thread's current
// one.
IFactoryUnknown* CComponentHelper::getComponentFactory(const char* iid, ClassID classId,
                                                       const ServerInfo& info)
{
    IClient* client = nullptr;
    IFactoryUnknown* factory = getComponentFactory(iid, classId, info, client);
    releaseClient(client);
    return factory;
}

IFactoryUnknown* CComponentHelper::getComponentFactory(const char* iid, ClassID classId,
                                                       const ServerInfo& info, IClient*& clientOut)
{
    // Cleared first, so the caller sees null on all failing paths and has nothing to release
    // there.
    clientOut = nullptr;
    if (!iid) iid = "";
    if (!classId) classId = "";
    bool clientInterface = isClientInterface(iid);
    IClient* client = nullptr;

    // The description is compared by address: passing emptyServerInfo() itself asks for a local
    // component, while an equal copy would still go through the client path.
    if (!clientInterface && &info != &emptyServerInfo()) {
        client = CClientInstanceList::instance()->find(classId, info);
        if (client) {
            // A pooled client can still be in this state when its first login failed; each new
            // lookup tries again.
            if (clientIsCreated(client)) {
                if (!clientLogin(client)) {
                    releaseClient(client);
                    LUMA_LOG_STATIC(Infra::logLevelDebug,
                                    "iid=%s could not been got because log failed.\n", iid);
                    return nullptr;
                }
            } else if (clientIsLogined(client)) {
                // The stored state may be out of date, so the client is asked first. If it reports
                // a loss, one new login is tried at once; if not, the login is skipped.
                if (clientUpdateBroken(client) && !clientLogin(client)) {
                    releaseClient(client);
                    LUMA_LOG_STATIC(Infra::logLevelDebug,
                                    "iid=%s could not been got because re-log failed.\n", iid);
                    return nullptr;
                }
            } else if (clientIsBroken(client)) {
                if (!clientLogin(client)) {
                    releaseClient(client);
                    LUMA_LOG_STATIC(Infra::logLevelDebug,
                                    "iid=%s could not been got because log failed.\n", iid);
                    return nullptr;
                }
            } else {
                LUMA_LOG_STATIC(Infra::logLevelError,
                                "Infra.getComponentFactory(): client state is unknown!\n");
                releaseClient(client);
                return nullptr;
            }
        } else {
            // The new client comes with two references, one for this call and one that belongs to
            // the pool.
            client = makeClient(classId, info);
            if (!client) {
                LUMA_LOG_STATIC(Infra::logLevelError,
                                "iid (%s) could not been got because clientInstance could not be "
                                "created.\n",
                                iid);
                return nullptr;
            }
            if (!clientLogin(client)) {
                // Drops this call's reference, 2 to 1. The pool's keeps the client for a later
                // attempt, until the idle check removes it after more than 300000 ms without use.
                releaseClient(client);
                LUMA_LOG_STATIC(Infra::logLevelDebug,
                                "iid=%s could not been generated because log failed.\n", iid);
                return nullptr;
            }
        }
    }

    IFactoryUnknown* factory = nullptr;
    {
        Registry& r = registry();
        // Taken after the login, so a slow device does not block registrations and other lookups.
        Enter lock(r.mutex);
        auto byIid = r.factories.find(iid);
        if (byIid == r.factories.end()) {
            releaseClient(client);
            Infra::setLastError(errorInterfaceNotFound);
            return nullptr;
        }
        auto byClass = byIid->second.find(classId);
        if (byClass == byIid->second.end() || !byClass->second) {
            releaseClient(client);
            Infra::setLastError(errorClassNotFound);
            return nullptr;
        }
        factory = byClass->second;
    }

    if (clientInterface) {
        // A factory that is not a client factory casts to null, wrap passes the null on, and the
        // lookup ends with the class-not-found error.
        IClientFactoryWrap* wrap =
            IClientFactoryWrap::wrap(dynamic_cast<IClient::IFactory*>(factory));
        if (!wrap) Infra::setLastError(errorClassNotFound);
        return wrap;
    }
    // A new client arrives here with 2 references. The first mark returns 0, so one is released
    // and the remaining 1 belongs to clientOut. A second lookup finds the client, raises the count
    // to 2 and gets the mark 1, so nothing is released. From then on the last user's release ends
    // the client.
    if (client) {
        setCurrentClient(client);
        // The caller now owns this reference and has to give it back.
        clientOut = client;
        // The first user takes over the pool's own reference.
        if (clientGetAndMarkUsing(client) == 0) releaseClient(client);
    }
    return factory;
}

// Looks in the pool only: it makes no client and tries no login. An id that matches nothing gives
// an empty pointer.
TComPtr<IClient> getClientInstance(ClassID classId, int id)
{
    // The pool's find hands the client out with a reference already.
    IClient* client = CClientInstanceList::instance()->find(classId, id);
    if (!client) onInstanceGot(client);
    // The client is held as the interface pointer itself, with no client beside it. Calls through
    // the result therefore leave the thread's current client unchanged.
    return TComPtr<IClient>(client);
}

} // namespace Detail
} // namespace Component
} // namespace Orvane
