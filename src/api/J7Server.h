#ifndef ORVANE_API_J7SERVER_H
#define ORVANE_API_J7SERVER_H

#include <atomic>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "component/ServerInfo.h"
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

    // The port of the second login attempt; it stays for later logins.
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
    // waits for a picture delivery in progress (to any receiver) to end; a
    // receiver's context may be freed after this returns.
    void SnapReceiverClear(void* context);
    // Subscribes to event notifications with the given receiver.
    int EventBlockAttach(Json::Value& request, Json::Value& response, Receiver receiver,
                         void* context);
    // Clears the event receiver when it is the one bound with context, and
    // waits for an event delivery in progress on another thread to end.
    void EventReceiverClear(void* context);

    int getState() const { return m_state.load(); }
    // The adaptor's own description (its port may have become the fallback).
    const Component::ServerInfo& serverInfo() const { return m_serverInfo; }

    // The address the adaptor connects to: "[...]" loses its brackets,
    // anything else (IPv4, IPv6 without brackets, host names) is kept.
    static std::string adaptAddress(const char* address);

    int handle_close(NetFramework::CNetHandler* handler) override;

private:
    ~CJ7Server() override;

    bool loginAttempt(Json::Value& response, int& code, std::string& why);
    void reportFailure(const std::string& text, bool warn);
    void clearFailure();
    std::string lastLoginFailure();
    std::string callFailure(bool answered, int code, const Json::Value& response, std::uint32_t lastError);
    bool relogin();
    void onPicture(Json::Value& message, Memory::CPacket& attachment, unsigned key);
    void onEvent(Json::Value& message, Memory::CPacket& attachment, unsigned key);

    Infra::CMutex m_callLock;   // re-entered by its holder (invoke -> logoutDevice)
    Component::ServerInfo m_serverInfo;
    std::string m_address;
    std::string m_userName;
    std::string m_password;
    std::string m_clientType;
    std::atomic<int> m_state;

    struct Binding
    {
        Receiver receiver = nullptr;
        void* context = nullptr;
    };
    void bind(Binding& binding, Receiver receiver, void* context);
    Binding bound(const Binding& binding);

    Infra::CMutex m_receiverLock;  // receivers are read on network threads
    Binding m_pictureReceiver;
    Infra::CMutex m_pictureLock;  // held across each picture delivery
    Binding m_eventReceiver;
    Infra::CMutex m_eventLock;  // held across each event delivery
    Infra::CMutex m_failureLock;
    std::string m_lastFailure;       // the last failure reported at warning level
    std::string m_lastLoginFailure;  // why the last login failed
};

} // namespace J7Adaptor
} // namespace Orvane

#endif
