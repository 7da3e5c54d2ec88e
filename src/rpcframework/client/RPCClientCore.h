#ifndef ORVANE_RPCFRAMEWORK_RPCCLIENTCORE_H
#define ORVANE_RPCFRAMEWORK_RPCCLIENTCORE_H

#include <atomic>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "component/Client.h"
#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "infra/Signal.h"
#include "infra/Time.h"
#include "rpcframework/client/RPCModule.h"

namespace Orvane {
namespace RPCFramework {

// The RPC module behind one "Orvane3" component client: its connection and
// login state, the challenge of a two-step login that the caller answers,
// and the status procs told when the connection breaks.
//
// The core lock serialises the login operations, the time requests and the
// status-proc table. The state and the last login error are atomic, so that
// a login completion (on a network or timer thread) and a lost connection
// never wait for the core lock: a time request holds it while it waits for
// its reply, whose time-out needs the same timer thread.
class CRPCClientCore : public CRPCModule
{
public:
    enum State
    {
        stateIdle = 0,
        stateLoggingIn = 1,  // asynchronous login under way
        stateLoggedIn = 2,
        stateFailed = 3,     // the asynchronous login failed
        stateChallenged = 4  // loginFirst was refused with a challenge
    };

    typedef Component::IClient::StatusProc StatusProc;

    explicit CRPCClientCore(const Component::ServerInfo& info);

    bool login();
    bool loginFirst();
    // The second step with the caller's answer in info's password.
    bool loginAgain(Component::ServerInfo& info);
    bool getChallenge(Component::IClient::Challenge* challenge);
    bool logout();
    bool isBroken();
    bool isLogined();

    bool getCurrentTime(Infra::CTime& time);
    bool setCurrentTime(const Infra::CTime& time, int tolerance);

    virtual bool attachStatusProc(StatusProc proc);
    virtual bool detachStatusProc(StatusProc proc);

    // The client id: process-unique, 31 bits, never 0.
    int getId() const { return m_id; }
    int getState() const { return m_state.load(); }

    // Ticks of 500 ms a login waits for each answer: the time-out in
    // milliseconds divided by 500, the remainder dropped.
    static unsigned loginCountdown(std::uint16_t timeoutMs);

    int handle_close(NetFramework::CNetHandler* handler) override;
    int handle_message(long from, int type, long attach) override;

protected:
    ~CRPCClientCore() override;

    // Reply handler of the asynchronous login.
    void onLoginComplete(Json::Value& reply, Memory::CPacket& attachment, unsigned key);

private:
    const Component::ServerInfo* info() const { return &m_info; }
    bool timeCall(Json::Value& request, Json::Value& response);

    const int m_id;
    std::atomic<int> m_state;
    Component::CServerInfoCopy m_copy;
    Component::ServerInfo m_info;
    Infra::CMutex m_lock;
    std::atomic<std::uint32_t> m_lastErrorCode;
    Component::IClient::Challenge m_challenge;
    Infra::TSignal5<void*, Component::ClassID, Component::TComPtr<Component::IClient>,
                    Component::IClient::Status, int>
        m_statusSignal;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
