#include "api/J7Server.h"

#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "infra/LastError.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "rpcframework/client/RPCProxy.h"

namespace Orvane {
namespace J7Adaptor {

namespace {

const unsigned kLoginCountdown = 10;  // ticks of 500 ms per login answer

std::string copyText(const char* text)
{
    return text ? std::string(text) : std::string();
}

// The error number of a refused login.
int loginError(int code, const Json::Value& response)
{
    if (code == 486)
        return CJ7Server::errorCode486;
    const Json::Value& reason = JsonUtil::member(JsonUtil::member(response, "params"), "error");
    if (reason.isNull())
        return CJ7Server::errorOther;
    std::string text = JsonUtil::toText(reason);
    if (text == "PasswordNotValid")
        return CJ7Server::errorPasswordNotValid;
    if (text == "UserNotValidt")
        return CJ7Server::errorUserNotValid;
    if (text == "HasBeenLocked")
        return CJ7Server::errorLocked;
    if (text == "InBlackList")
        return CJ7Server::errorBlackList;
    return CJ7Server::errorOther;
}

// Why the device refused a login, as its reply says.
std::string refusalText(int code, const Json::Value& response)
{
    std::string text = JsonUtil::toText(JsonUtil::member(JsonUtil::member(response, "params"), "error"));
    if (text.empty() && code != 200)
        text = "error " + std::to_string(code);
    return text.empty() ? std::string("the device refused it") : "the device refused it: " + text;
}

} // namespace

std::string CJ7Server::adaptAddress(const char* address)
{
    if (!address)
        return std::string();
    std::size_t n = std::strlen(address);
    // Only a bracketed literal loses its brackets: a host name without a dot
    // must reach the resolver unchanged.
    if (n >= 2 && address[0] == '[' && address[n - 1] == ']')
        return std::string(address + 1, n - 2);
    return std::string(address, n);
}

CJ7Server::CJ7Server(const Component::ServerInfo* info)
    : m_state(stateInitial), m_givenPort(0), m_firstPort(0), m_port(0), m_lossKnown(false)
{
    if (info)
        m_serverInfo = *info;
    m_givenPort = static_cast<std::uint16_t>(m_serverInfo.port);
    m_firstPort = m_givenPort;
    m_port = m_givenPort;
    m_address = adaptAddress(m_serverInfo.address);
    m_userName = copyText(m_serverInfo.userName);
    m_password = copyText(m_serverInfo.password);
    m_clientType = copyText(m_serverInfo.clientType);
    m_serverInfo.address = info && info->address ? m_address.c_str() : nullptr;
    m_serverInfo.userName = info && info->userName ? m_userName.c_str() : nullptr;
    m_serverInfo.password = info && info->password ? m_password.c_str() : nullptr;
    m_serverInfo.clientType = info && info->clientType ? m_clientType.c_str() : nullptr;
    // The module supplies its default local address at login.
    m_serverInfo.ipAddr = nullptr;
}

CJ7Server::~CJ7Server()
{
    if (!m_password.empty())
        OPENSSL_cleanse(&m_password[0], m_password.size());
}

int CJ7Server::handle_close(NetFramework::CNetHandler*)
{
    delete this;
    return 0;
}

int CJ7Server::handle_message(long from, int type, long attach)
{
    int r = CRPCModule::handle_message(from, type, attach);
    // -1: the current connection is gone (a loss of a connection the session
    // has left is ignored).
    if (type == RPCFramework::CRPCProxy::MSG_RPC_DISCONNECT && r < 0)
        noteLost();
    return r;
}

// One warning per loss of a logged-in session, from whichever sees it first:
// the loss message, or a call that finds the session broken. Not while a
// login runs (its failed attempts are no loss) or after a logout.
void CJ7Server::noteLost()
{
    if (m_state.load() != stateLoggedIn || m_lossKnown.exchange(true))
        return;
    const RPCFramework::ConnectFailure failure = GetConnectFailure();
    LUMA_LOG(Infra::logLevelWarn, "this:%p,connection to %s:%u lost: %s\n", static_cast<void*>(this),
             m_address.c_str(), m_port.load(), failure.empty() ? "unknown reason" : failure.reason().c_str());
}

// One attempt on one port; why receives the cause of a failure for the
// login's warning. A new login of a lost session logs its attempts at debug.
bool CJ7Server::loginAttempt(std::uint16_t port, bool again, Json::Value& response, int& code, std::string& why)
{
    m_serverInfo.port = port;
    m_port = port;
    if (again)
        LUMA_LOG(Infra::logLevelDebug, "this:%p,logging in again to %s:%u\n", static_cast<void*>(this),
                 m_address.c_str(), static_cast<unsigned>(port));
    bool ok = InitNewSession(&m_serverInfo) == 0;
    int r = ok ? BlockLogin(response, kLoginCountdown) : 0;
    ok = ok && r > 0 && getResult(response, &code);
    if (ok)
        return true;
    const RPCFramework::ConnectFailure failure = GetConnectFailure();
    std::string reason;
    if (!response.isNull()) {
        why = refusalText(code, response);
        reason = why;
    } else if (!failure.empty()) {
        why = failure.describe();
        reason = failure.reason();
    } else {
        reason = "no login reply within " + std::to_string(kLoginCountdown * 500u) + " ms";
        why = "no login reply from " + m_address + ":" + std::to_string(static_cast<unsigned>(port)) + " within " +
              std::to_string(kLoginCountdown * 500u) + " ms";
    }
    if (again)
        LUMA_LOG(Infra::logLevelDebug, "this:%p,logging in again to %s:%u failed: %s\n", static_cast<void*>(this),
                 m_address.c_str(), static_cast<unsigned>(port), reason.c_str());
    return false;
}

// One warning per failure; the same failure again (a retried request, a
// session that stays unreachable) at debug.
void CJ7Server::reportFailure(const std::string& text, bool warn)
{
    bool repeated;
    {
        Infra::CGuard g(m_failureLock);
        repeated = text == m_lastFailure;
        if (warn)
            m_lastFailure = text;
    }
    LUMA_LOG_THIS(warn && !repeated ? Infra::logLevelWarn : Infra::logLevelDebug, "%s\n", text.c_str());
}

std::string CJ7Server::lastLoginFailure(bool* refused)
{
    Infra::CGuard g(m_failureLock);
    *refused = m_loginRefused;
    return m_lastLoginFailure;
}

bool CJ7Server::loginDevice(Json::Value& response, int* error)
{
    // The same two ports in the same order at every login. (Keeping the
    // fallback for good once one attempt failed would lose the session of a
    // device that restarts on its own port.)
    const bool again = m_state.load() != stateInitial;
    const std::uint16_t second = m_firstPort == m_givenPort ? static_cast<std::uint16_t>(fallbackPort)
                                                            : m_givenPort;
    int code = 200;
    std::string why;
    bool ok = loginAttempt(m_firstPort, again, response, code, why);
    std::string retryWhy;
    if (!ok) {
        // A fallback port nobody answers on must not hide the device's own
        // refusal: the reason comes from the last attempt that got a reply.
        Json::Value retry;
        int retryCode = 200;
        ok = loginAttempt(second, again, retry, retryCode, retryWhy);
        if (ok || !retry.isNull()) {
            response = retry;
            code = retryCode;
        }
    }
    if (!ok) {
        if (error)
            *error = loginError(code, response);
        m_state = stateLoginFailed;
        std::string text = "login to " + m_address + ":" + std::to_string(static_cast<unsigned>(m_firstPort)) +
                           " failed: " + why;
        if (!retryWhy.empty() && retryWhy != why)
            text += "; on port " + std::to_string(static_cast<unsigned>(second)) + ": " + retryWhy;
        {
            Infra::CGuard g(m_failureLock);
            m_lastLoginFailure = text;
            m_loginRefused = !response.isNull();
        }
        // A new login of a lost session has logged its attempts at debug;
        // the loss was the warning.
        if (!again)
            reportFailure(text, true);
        return false;
    }
    // A device that answered only on the fallback listens there: later
    // logins try it first.
    if (!again)
        m_firstPort = static_cast<std::uint16_t>(m_serverInfo.port);
    m_state = stateLoggedIn;
    return true;
}

bool CJ7Server::logoutDevice(Json::Value& response)
{
    // The connection ends on purpose: its loss is no news.
    m_lossKnown = true;
    int state = m_state.load();
    if (state == stateInitial || state == stateLoginFailed)
        return false;
    Infra::CGuard g(m_callLock);
    int r = BlockLogout(response);
    return r > 0 && getResult(response);
}

// A new login after a lost or failed session.
bool CJ7Server::relogin()
{
    noteLost();
    Json::Value scratch;
    logoutDevice(scratch);
    Json::Value response;
    int error = 0;
    if (!loginDevice(response, &error))
        return false;
    m_lossKnown = false;
    LUMA_LOG(Infra::logLevelInfo, "this:%p,connection to %s:%u is back\n", static_cast<void*>(this),
             m_address.c_str(), m_port.load());
    return true;
}

bool CJ7Server::invoke(Json::Value& request, Json::Value& response, unsigned countdown,
                       Memory::CPacket* attachment, Memory::CPacket* replyAttachment)
{
    Infra::CGuard g(m_callLock);
    const std::string method = JsonUtil::toText(JsonUtil::member(request, "method"));
    if ((IsBroken() || m_state.load() != stateLoggedIn) && !relogin()) {
        // An unreachable device: the loss was the warning, the outage's calls
        // are debug lines. A device that is back but refuses the login is
        // news, told once.
        bool refused = false;
        const std::string why = lastLoginFailure(&refused);
        reportFailure("request " + method + " not sent: " + why, refused);
        return false;
    }
    if (!Fin())
        return false;
    int r = BlockCall(request, response, countdown, attachment, replyAttachment);
    bool answered = r > 0;
    int code = 200;
    bool result = false;
    if (answered && getResult(response, &code))
        result = JsonUtil::toBool(JsonUtil::member(response, "result"));
    const std::uint32_t lastError = Infra::getLastError();
    Fout();
    if (!result) {
        // A call that ends with the connection reports the loss (with its
        // cause); its own line is then a debug line that only refers to it.
        const bool lost = !answered && IsBroken();
        if (lost) {
            noteLost();
            reportFailure("request " + method + " failed: the connection ended", false);
        } else {
            reportFailure("request " + method + " failed: " + callFailure(answered, code, response, lastError), true);
        }
    } else {
        clearFailure();
    }
    return result;
}

// Why a call failed: the device's answer, or what happened to the call.
std::string CJ7Server::callFailure(bool answered, int code, const Json::Value& response, std::uint32_t lastError)
{
    if (answered) {
        if (code != 200)
            return "the device answered error " + std::to_string(code);
        return "the device answered \"result\" false";
    }
    if (lastError == errorTimeout)
        return "no reply from " + m_address + ":" + std::to_string(static_cast<unsigned>(m_serverInfo.port)) +
               " in time";
    RPCFramework::ConnectFailure failure = GetConnectFailure();
    if (!failure.empty())
        return failure.describe();
    if (lastError == errorKeepAlive)
        return "the connection's keep-alive failed";
    return response.isNull() ? std::string("connection lost") : std::string("no valid reply");
}

void CJ7Server::clearFailure()
{
    Infra::CGuard g(m_failureLock);
    m_lastFailure.clear();
}

bool CJ7Server::SnapBlockAttach(Json::Value& request, Json::Value& response, Receiver receiver,
                                void* context)
{
    if (IsBroken() && !relogin()) {
        LUMA_LOG(Infra::logLevelInfo, "[marvek] RPCSession is broken\n");
        return false;
    }
    bind(m_pictureReceiver, receiver, context);
    int r = BlockAttach(request, static_cast<Handler>(&CJ7Server::onPicture), response);
    return r > 0;
}

int CJ7Server::EventBlockAttach(Json::Value& request, Json::Value& response, Receiver receiver,
                                void* context)
{
    bind(m_eventReceiver, receiver, context);
    return BlockAttach(request, static_cast<Handler>(&CJ7Server::onEvent), response);
}

void CJ7Server::bind(Binding& binding, Receiver receiver, void* context)
{
    Infra::CGuard g(m_receiverLock);
    binding.receiver = receiver;
    binding.context = context;
}

CJ7Server::Binding CJ7Server::bound(const Binding& binding)
{
    Infra::CGuard g(m_receiverLock);
    return binding;
}

void CJ7Server::SnapReceiverClear(void* context)
{
    {
        Infra::CGuard g(m_receiverLock);
        if (m_pictureReceiver.context == context)
            m_pictureReceiver = Binding();
    }
    m_pictureCalls.wait();
}

void CJ7Server::onPicture(Json::Value& message, Memory::CPacket& attachment, unsigned key)
{
    // Entered before the receiver is read, so SnapReceiverClear, which
    // clears it first, waits for this call before its context may go.
    Infra::CCallGate::CCall delivery(m_pictureCalls);
    Binding b = bound(m_pictureReceiver);
    // A picture notification without its pictures is dropped.
    if (message.isNull() || !attachment.valid() || !b.receiver)
        return;
    b.receiver(message, attachment, key, b.context);
}

void CJ7Server::EventReceiverClear(void* context)
{
    {
        Infra::CGuard g(m_receiverLock);
        if (m_eventReceiver.context == context)
            m_eventReceiver = Binding();
    }
    m_eventCalls.wait();
}

void CJ7Server::onEvent(Json::Value& message, Memory::CPacket& attachment, unsigned key)
{
    // As for pictures: EventReceiverClear waits for this call.
    Infra::CCallGate::CCall delivery(m_eventCalls);
    Binding b = bound(m_eventReceiver);
    if (b.receiver)
        b.receiver(message, attachment, key, b.context);
}

} // namespace J7Adaptor
} // namespace Orvane
