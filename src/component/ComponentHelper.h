#ifndef ORVANE_COMPONENT_COMPONENTHELPER_H
#define ORVANE_COMPONENT_COMPONENTHELPER_H

#include <cstring>
#include <type_traits>
#include <utility>

#include "component/Client.h"
#include "component/ComPtr.h"
#include "component/ServerInfo.h"
#include "component/Unknown.h"

namespace Orvane {
namespace Component {

// Component error codes (texts registered with the first factory).
enum : std::uint32_t
{
    errorInterfaceNotFound = 0x10030000,
    errorClassNotFound = 0x10030001,
    errorClientNotFound = 0x10030002,
    errorClientNotExist = 0x10030003,
    errorNotLogin = 0x10030004,
    errorTryingLogin = 0x10030005,
    errorUserNameInvalid = 0x10030006,
    errorPasswordInvalid = 0x10030007,
    errorPeerBlocked = 0x10030008,
    errorPeerInBlacklist = 0x10030009,
    errorUserNameUsed = 0x1003000A,
    errorTooManyConnections = 0x1003000B,
    errorNoAuthority = 0x1003000C,
    errorCreateObject = 0x1003000D,
    errorGetInstance = 0x1003000E,
    errorLoginChallenge = 0x1003000F,
    errorNotSupported = 0x10030010,
    errorUserOrPasswordInvalid = 0x10030015
};

namespace Detail {

// The registry of factories by interface name and class name.
class CComponentHelper
{
public:
    // Registers the component error texts (once), then stores the factory
    // under (iid, its class), replacing an earlier one. Always true.
    static bool registerFactory(IFactoryUnknown* factory, const char* iid);
    static bool registerFactory(const char* iid, IFactoryUnknown* factory)
    {
        return registerFactory(factory, iid);
    }
    // Clears the entry when it still holds this factory; false otherwise.
    static bool unregisterFactory(IFactoryUnknown* factory, const char* iid);
    static bool unregisterFactory(const char* iid, IFactoryUnknown* factory)
    {
        return unregisterFactory(factory, iid);
    }

    // The factory of (iid, classId), null on failure (last error says why).
    // With a description other than emptyServerInfo() and an iid other than
    // "Client", the component is remote: a logged-in client of the class's
    // client class for that device is found or made, made current and
    // handed out in client (one reference, the caller's). For iid "Client"
    // the result is the pool's wrap of the registered factory.
    static IFactoryUnknown* getComponentFactory(const char* iid, ClassID classId,
                                                const ServerInfo& info, IClient*& client);
    // The same, releasing the client at once.
    static IFactoryUnknown* getComponentFactory(const char* iid, ClassID classId,
                                                const ServerInfo& info = emptyServerInfo());
};

inline bool isClientInterface(const char* iid)
{
    return iid && std::strcmp(iid, "Client") == 0;
}

// Finds the factory, casts it to I::IFactory and calls its create with args;
// the result passes through onInstanceGot (lookup: one reference per call)
// or onObjectCreated (creation; also every "Client" lookup, whose wrap
// already hands out the caller's reference).
template <class I, bool Created, class... Args>
TComPtr<I> makeComponent(const char* iid, ClassID classId, const ServerInfo& info, Args&&... args)
{
    IClient* client = nullptr;
    IFactoryUnknown* factory = CComponentHelper::getComponentFactory(iid, classId, info, client);
    typename I::IFactory* typed = dynamic_cast<typename I::IFactory*>(factory);
    if (!typed) {
        releaseObject(clientUnknown(client));
        return TComPtr<I>();
    }
    I* object;
    // A client factory makes its client for the device description.
    if constexpr (std::is_same<I, IClient>::value && sizeof...(Args) == 0)
        object = typed->create(info);
    else
        object = typed->create(std::forward<Args>(args)...);
    if (Created || isClientInterface(iid))
        onObjectCreated(object);
    else
        onInstanceGot(object);
    if (!object) {
        releaseObject(clientUnknown(client));
        return TComPtr<I>();
    }
    return TComPtr<I>(object, client);
}

// A pooled client by class and id, with a reference; null (last error
// 0x1003000E) when the pool holds none.
TComPtr<IClient> getClientInstance(ClassID classId, int id);

} // namespace Detail

// The instance of interface I from the factory registered under (iid,
// classId), created with args; empty when there is no factory, the cast fails
// or the factory gives no object.
template <class I, class... Args>
TComPtr<I> getComponentInstance(const char* iid, ClassID classId, const ServerInfo& info,
                                Args&&... args)
{
    return Detail::makeComponent<I, false>(iid, classId, info, std::forward<Args>(args)...);
}

template <class I>
TComPtr<I> getComponentInstance(const char* iid, ClassID classId = "Local")
{
    return Detail::makeComponent<I, false>(iid, classId, emptyServerInfo());
}

// The pooled client of classId whose id is id (for example the current
// client id of the calling thread).
template <class I>
TComPtr<I> getComponentInstance(ClassID classId, int id)
{
    static_assert(std::is_same<I, IClient>::value, "clients are looked up by id");
    return Detail::getClientInstance(classId, id);
}

// A new object of interface I; empty (last error 0x1003000D when the factory
// gave none) on failure.
template <class I, class... Args>
TComPtr<I> createComponentObject(const char* iid, ClassID classId, const ServerInfo& info,
                                 Args&&... args)
{
    return Detail::makeComponent<I, true>(iid, classId, info, std::forward<Args>(args)...);
}

template <class I>
TComPtr<I> createComponentObject(const char* iid, ClassID classId = "Local")
{
    return Detail::makeComponent<I, true>(iid, classId, emptyServerInfo());
}

} // namespace Component
} // namespace Orvane

#endif
