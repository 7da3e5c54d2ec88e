#ifndef ORVANE_RPCFRAMEWORK_RPCCLIENT_H
#define ORVANE_RPCFRAMEWORK_RPCCLIENT_H

#include "component/Client.h"
#include "component/ServerInfo.h"
#include "infra/Time.h"
#include "infra/Version.h"

namespace Orvane {
namespace RPCFramework {

class CRPCClientCore;

// A device login over JSON-RPC as a component client of class "Orvane3".
// Every operation goes to its core, which outlives it until the reactor
// has closed it.
class CRPCClient : public Component::IClient
{
public:
    explicit CRPCClient(const Component::ServerInfo& info);

    void destroy() override;
    Infra::CVersion getVersion() override;

    bool isBroken() override;
    bool login() override;
    bool logout() override;
    // The core's process-unique 31-bit id, the one the pool looks it up by.
    bool getId(int& id) override;
    bool getCurrentTime(Infra::CTime& time) override;
    bool setCurrentTime(const Infra::CTime& time, int tolerance) override;
    // The second login step; info carries the answer in its password.
    bool loginAgain(Component::ServerInfo& info) override;
    bool loginFirst() override;
    bool getChallenge(Challenge* challenge) override;
    bool attachStatusProc(StatusProc proc) override;
    bool detachStatusProc(StatusProc proc) override;
    // True when logged in; else last error 0x1003000F.
    virtual bool isLogined();

    CRPCClientCore* getCore() const { return m_core; }

protected:
    ~CRPCClient() override;

private:
    CRPCClientCore* m_core;
};

// The factory of interface "Client" and class "Orvane3"; registered while
// it lives. It also connects in-process client streams to the library's
// own server side.
class CRPCFactory : public Component::IClient::IFactory
{
public:
    CRPCFactory();
    ~CRPCFactory() override;

    Component::ClassID getClassID() const override;
    Component::IClient* create(const Component::ServerInfo& info) override;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
