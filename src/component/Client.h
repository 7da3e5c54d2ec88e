#ifndef ORVANE_COMPONENT_CLIENT_H
#define ORVANE_COMPONENT_CLIENT_H

#include <cstdint>
#include <string>

#include "component/ComPtr.h"
#include "component/ServerInfo.h"
#include "component/Unknown.h"
#include "infra/Function.h"
#include "infra/Time.h"

namespace Orvane {
namespace Component {

namespace Detail {
struct ClientInternal;
} // namespace Detail

// A logged-in connection to one device, shared through the client pool by
// every component that works against that device.
class IClient : public IUnknown
{
public:
    // Pool state of a client; a status procedure gets statusBroken when the
    // connection is lost.
    enum Status
    {
        statusCreated = 0,
        statusLogined = 1,
        statusBroken = 2
    };

    typedef Infra::TFunction5<void, void*, ClassID, TComPtr<IClient>, Status, int> StatusProc;

    // Login answer of a device that asked for a challenge.
    struct Challenge
    {
        std::string encryption;
        std::string realm;
        std::string random;
        std::string mac;
        std::string authorization;
    };

    // Factory of interface "Client".
    class IFactory : public IFactoryUnknown
    {
    public:
        virtual IClient* create(const ServerInfo& info) = 0;
    };

    IClient();
    ~IClient() override;

    // Goes back through the client pool: at 0 the client leaves the pool and
    // is logged out before it is destroyed.
    int release() override;

    virtual bool isBroken() = 0;
    virtual bool login() = 0;
    virtual bool logout() = 0;
    virtual bool getId(int& id) = 0;

    // Optional operations; each default sets last error 0x10030010 and
    // returns false.
    virtual bool getCurrentTime(Infra::CTime& time);
    virtual bool setCurrentTime(const Infra::CTime& time, int tolerance);
    virtual bool loginAgain(ServerInfo& info);
    virtual bool reserved(void* argument);
    virtual bool loginFirst();
    virtual bool getChallenge(Challenge* challenge);

    // On the client's status signal (8 slots): attach at the first free slot
    // (true when attached), detach without waiting (true when it was attached).
    virtual bool attachStatusProc(StatusProc proc);
    virtual bool detachStatusProc(StatusProc proc);

    // Stores the user name into the client's copy of its device description,
    // once; later calls log a warning and change nothing. Always true.
    bool setUserName(const char* userName);
    // Fills info with the client's copy of its device description (every
    // field but timeout and the trailing words; the texts stay valid while
    // the client lives). Always true.
    bool getServerInfo(ServerInfo& info);

private:
    friend struct Detail::ClientInternal;
    friend Detail::ClientInternal* clientInternal(IClient* client);

    Detail::ClientInternal* m_internal;
};

// Client state operations of the pool.
bool clientLogin(IClient* client);
// True when the client reports its connection lost (then its state is broken).
bool clientUpdateBroken(IClient* client);
bool clientIsCreated(IClient* client);
bool clientIsLogined(IClient* client);
bool clientIsBroken(IClient* client);
// Never logged in, not made by a "Client" factory lookup, and unused for
// more than 300 000 ms.
bool clientIsIdle(IClient* client);
// Sets the in-use mark; the previous mark.
int clientGetAndMarkUsing(IClient* client);
bool clientIsSameAs(IClient* client, ClassID classId, int id);
bool clientIsSameAs(IClient* client, ClassID classId, const ServerInfo& info);

// The pool's record of a client (asserts both are there).
Detail::ClientInternal* clientInternal(IClient* client);

struct ClientFactory
{
    // Gives one client reference back to the pool; the new count.
    static int releaseClientObject(IClient* client);
};

} // namespace Component
} // namespace Orvane

#endif
