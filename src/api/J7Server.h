#ifndef ORVANE_API_J7SERVER_H
#define ORVANE_API_J7SERVER_H

#include <atomic>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "component/ServerInfo.h"
#include "infra/CallGate.h"
#include "infra/Mutex.h"
#include "memory/Packet.h"
#include "rpcframework/client/RPCModule.h"

namespace Orvane {
namespace J7Adaptor {

// The RPC session of one login: a connection of its own, the blocking
// two-step login with one retry on the fallback port, login refusals turned
// into small error numbers, calls serialised under one lock and a new login
// when the session was lost. Holds the login's picture and event receivers.
//
// Every login tries two ports in the same order: the given port, then the
// fallback; a session whose first login got in only on the fallback tries
// the fallback first. A failed first login warns once with its cause, a
// failed call once per method and cause. A lost session logs one warning
// with the cause; the attempts to log in again and the calls that fail
// meanwhile log at debug level, the login that succeeds at info level.
//
// The owner closes it with Close(); the reactor then calls handle_close,
// which deletes it.
class CJ7Server : public RPCFramework::CRPCModule
{
public:
    // Notification receiver: message, attachment, key, context.
    typedef void (*Receiver)(Json::Value& message, Memory::CPacket& attachment, unsigned key,
                             void* context);

    enum State
    {
        stateInitial = 0,
        stateLoginFailed = 2,
        stateLoggedIn = 3
    };

    // Login error numbers.
    enum
    {
        errorPasswordNotValid = 1,
        errorUserNotValid = 2,
        errorOther = 3,
        errorLocked = 5,
        errorBlackList = 6,
        errorCode486 = 10
    };

    // The port of the second login attempt.
    enum { fallbackPort = 5000 };

    explicit CJ7Server(const Component::ServerInfo* info);

    // Logs in on a new connection; on failure once more on the fallback
    // port. *error (when not null) receives the error number on failure.
    bool loginDevice(Json::Value& response, int* error);
    bool logoutDevice(Json::Value& response);

    // One call under the call lock, logging in again first when the session
    // is broken or not logged in. The countdown counts 500 ms ticks. True
    // when answered without error and the reply's "result" is true (a
    // non-zero number counts as true).
    bool invoke(Json::Value& request, Json::Value& response, unsigned countdown,
                Memory::CPacket* attachment = nullptr, Memory::CPacket* replyAttachment = nullptr);

    // Subscribes to picture notifications; receiver and context replace the
    // previous ones (one picture receiver per session).
    bool SnapBlockAttach(Json::Value& request, Json::Value& response, Receiver receiver,
                         void* context);
    // Clears the picture receiver when it is the one bound with context, and
    // waits for a picture delivery in progress on another thread (to any
    // receiver) to end; a receiver's context may be freed after this
    // returns. Deliveries run under no lock of the session.
    void SnapReceiverClear(void* context);
    // Subscribes to event notifications with the given receiver.
    int EventBlockAttach(Json::Value& request, Json::Value& response, Receiver receiver,
                         void* context);
    // Clears the event receiver when it is the one bound with context, and
    // waits for an event delivery in progress on another thread to end.
    void EventReceiverClear(void* context);

    int getState() const { return m_state.load(); }
    // The adaptor's own description (its port is the last one tried).
    const Component::ServerInfo& serverInfo() const { return m_serverInfo; }

    // The address the adaptor connects to: "[...]" loses its brackets,
    // anything else (IPv4, IPv6 without brackets, host names) is kept.
    static std::string adaptAddress(const char* address);

    int handle_close(NetFramework::CNetHandler* handler) override;
    // The module's, and a lost connection of a logged-in session is reported.
    int handle_message(long from, int type, long attach) override;

private:
    ~CJ7Server() override;

    bool loginAttempt(std::uint16_t port, bool again, Json::Value& response, int& code, std::string& why);
    void reportFailure(const std::string& text, bool warn);
    void clearFailure();
    std::string lastLoginFailure(bool* refused);
    std::string callFailure(bool answered, int code, const Json::Value& response, std::uint32_t lastError);
    bool relogin();
    void noteLost();
    void onPicture(Json::Value& message, Memory::CPacket& attachment, unsigned key);
    void onEvent(Json::Value& message, Memory::CPacket& attachment, unsigned key);

    Infra::CMutex m_callLock;   // re-entered by its holder (invoke -> logoutDevice)
    Component::ServerInfo m_serverInfo;
    std::string m_address;
    std::string m_userName;
    std::string m_password;
    std::string m_clientType;
    std::atomic<int> m_state;
    std::uint16_t m_givenPort;
    std::uint16_t m_firstPort;           // tried first: where the first login got in
    std::atomic<unsigned> m_port;        // of the last attempt, for the log
    std::atomic<bool> m_lossKnown;       // reported (or ended on purpose); no login since

    struct Binding
    {
        Receiver receiver = nullptr;
        void* context = nullptr;
    };
    void bind(Binding& binding, Receiver receiver, void* context);
    Binding bound(const Binding& binding);

    Infra::CMutex m_receiverLock;  // receivers are read on network threads
    Binding m_pictureReceiver;
    Infra::CCallGate m_pictureCalls;  // picture deliveries in progress (no lock held)
    Binding m_eventReceiver;
    Infra::CCallGate m_eventCalls;  // event deliveries in progress (no lock held)
    Infra::CMutex m_failureLock;
    std::string m_lastFailure;       // the last failure reported at warning level
    std::string m_lastLoginFailure;  // why the last login failed
    bool m_loginRefused = false;     // the device answered it with a refusal
};

} // namespace J7Adaptor
} // namespace Orvane

#endif
