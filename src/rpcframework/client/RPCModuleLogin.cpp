// The module's login, logout and subscription operations, and the path of
// every reply and notification its proxy queues for it.

#include <cstdio>
#include <cstring>
#include <string>

#include "infra/LastError.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "rpcframework/common/RPCLog.h"
#include "rpcframework/client/RPCModule.h"
#include "rpcframework/client/RPCModuleInternal.h"
#include "rpcframework/client/RPCProxy.h"
#include "rpcframework/client/SubscriptionKey.h"
#include "utils/Base64.h"
#include "utils/Md5.h"

namespace Orvane {
namespace RPCFramework {

using Component::ServerInfo;
using JsonUtil::hasMember;
using JsonUtil::isIntegral;
using JsonUtil::isObjectOrNull;
using JsonUtil::member;

namespace {

// Counted in the timer's 500 ms ticks, these are 4, 2, 4 and 5 seconds. They apply to the calls
// whose signature has no countdown of its own.
const unsigned kInnerLoginCountdown = 8;
const unsigned kLogoutCountdown = 4;
const unsigned kAttachCountdown = 8;
const unsigned kDetachCountdown = 10;

// Treated the same as code 401: the refusal is a challenge to answer with a second login step, not
// a final no. In a JSON reply it shows up as decimal 268632079.
const std::uint32_t kChallengeCode = 0x1003000F;

// The log formats print the module with %p, which expects a void pointer, so the type and the
// const are cast away here. Nothing is written through the result.
void* self(const CRPCModule* module)
{
    return const_cast<void*>(static_cast<const void*>(module));
}

// Upper-case hex MD5 of the parts joined by ':'.
std::string md5Upper(const std::string& a, const std::string& b, const std::string& c)
{
    std::string text = a + ":" + b + ":" + c;
    Utils::CMd5 md5;
    md5.init();
    md5.update(text.data(), static_cast<std::uint32_t>(text.size()));
    // 32 hex digits and the terminating zero fill the 33 bytes.
    char hex[33] = {0};
    md5.hex(hex);
    // The case matters beyond looks: the first digest of a login is hashed again as text, so
    // lower-case letters would change the final answer completely.
    for (char* p = hex; *p; ++p)
        if (*p >= 'a' && *p <= 'f')
            *p = static_cast<char>(*p - 'a' + 'A');
    return std::string(hex, 32);
}

// The "error"."code" of a reply when it is integral.
bool errorCode(const Json::Value& reply, std::uint32_t* code)
{
    const Json::Value& error = member(reply, "error");
    // A reply whose "error" is absent or is neither an object nor null gives false, and *code is
    // then left as the caller set it.
    if (!hasMember(reply, "error") || !isObjectOrNull(error))
        return false;
    const Json::Value& c = member(error, "code");
    if (!isIntegral(c))
        return false;
    *code = JsonUtil::toUInt32(c);
    return true;
}

bool isChallenge(const Json::Value& reply)
{
    std::uint32_t code = 0;
    return errorCode(reply, &code) && (code == 401 || code == kChallengeCode);
}

// "params"."<name>" when integral.
bool integralParam(const Json::Value& message, const char* name, std::uint32_t* value)
{
    // JsonCpp does not allow a lookup by name on an array, number or string, so the type is
    // checked at both levels before anything is read. False covers absent as well as non-integral;
    // a present 0 gives true with *value 0, and callers rely on that difference to refuse an
    // explicit zero.
    if (!isObjectOrNull(message))
        return false;
    const Json::Value& params = member(message, "params");
    if (!isObjectOrNull(params) || !hasMember(params, name) || !isIntegral(params[name]))
        return false;
    *value = JsonUtil::toUInt32(params[name]);
    return true;
}

// The grouping of login types must stay in step with the switch in get_login_req_from_svrinfo, so
// that a session opened through one service is closed through the same one. An unknown type gives
// null, which logoutRequest turns into -1.
const char* logoutMethod(int loginType)
{
    switch (loginType) {
    case 0:
    case 3:
    case 4:
    case 5:
        return "global.logout";
    case 1:
        return "centerManagerSupport.logout";
    case 2:
        return "centerManagerServer.logout";
    default:
        return nullptr;
    }
}

} // namespace

// Reads only its arguments, so it serves the module's own description and a caller's alike. On -1
// the request may already be partly filled (a missing user name is found after method and params
// are set); callers drop it without sending.
int CRPCModule::get_login_req_from_svrinfo(Json::Value& request, const ServerInfo* info,
                                           bool userNameOptional)
{
    if (!info)
        return -1;
    static const char* const kLoginTypes[] = {nullptr, nullptr, nullptr, "LDAP", "ActiveDirectory", "Loopback"};
    switch (info->loginType) {
    case 0:
    case 3:
    case 4:
    case 5:
        request["method"] = "global.login";
        break;
    case 1:
        request["method"] = "centerManagerSupport.login";
        break;
    case 2:
        request["method"] = "centerManagerServer.login";
        break;
    default:
        LUMA_LOG(Infra::logLevelError, "this:%p,svrinfo.loginType[%d] is error!\n", self(this),
                 static_cast<int>(info->loginType));
        return -1;
    }
    // Reached only for login types 0 to 5, because the switch returned for the others; that keeps
    // the table index below in range. Type 3 sends "LDAP", while types 0, 1 and 2 have a null
    // entry and send no "loginType".
    Json::Value& params = request["params"];
    if (kLoginTypes[info->loginType])
        params["loginType"] = kLoginTypes[info->loginType];
    request["id"] = 1;
    request["session"] = 0;
    params["password"] = "*******";  // the first request never carries the password
    params["clientType"] = info->clientType ? info->clientType : "";
    params["ipAddr"] = info->ipAddr ? info->ipAddr : "";
    // Optional for the first step, whose purpose is to fetch the challenge. The second step passes
    // false, since its answer belongs to a user, and an empty name is then refused like a null
    // one.
    if (userNameOptional) {
        if (info->userName)
            params["userName"] = info->userName;
    } else {
        if (!info->userName || !*info->userName) {
            LUMA_LOG(Infra::logLevelError, "this:%p,userName is NULL!\n", self(this));
            return -1;
        }
        params["userName"] = info->userName;
    }
    if (info->deviceId)
        params["deviceId"] = info->deviceId;
    if (info->proxyToken)
        params["proxyToken"] = info->proxyToken;
    if (info->authorityType) {
        const char* type = info->authorityType;
        params["authorityType"] = type;
        // These types, the empty one included, send an empty "authorityInfo". "HttpDigest" adds
        // its two fields only when the description has both, and get_second_login_req later checks
        // for exactly that. Other types are sent by name alone.
        if (!std::strcmp(type, "Default") || !*type || !std::strcmp(type, "Plain")
            || !std::strcmp(type, "OldDigest")) {
            params["authorityInfo"] = "";
        } else if (!std::strcmp(type, "HttpDigest") && info->authorityInfo && info->random) {
            params["authorityInfo"] = info->authorityInfo;
            params["random"] = info->random;
        }
    }
    return 0;
}

// Turns the first reply into the second request, choosing the form of the password by
// "params"."encryption". It reads the module's description without locking, so the caller must
// hold the module lock, as BlockLogin and proc_login do. Each form starts from the common builder
// and then overwrites the masked password.
int CRPCModule::get_second_login_req(Json::Value& challenge, Json::Value& request)
{
    if (!m_internal || !m_internal->hasInfo || !m_internal->info.password || !m_internal->info.userName) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    const ServerInfo& info = m_internal->info;
    const Json::Value& params = member(challenge, "params");
    const Json::Value& encryption = member(params, "encryption");
    // The member must be there as a string. An empty string is accepted and handled as "Default"
    // below.
    if (!encryption.isString())
        return -1;
    const std::string kind = encryption.asString();
    if (kind == "Basic") {
        if (get_login_req_from_svrinfo(request, &info, false) != 0) {
            Infra::setLastError(errorLoginRequest);
            return -1;
        }
        // The device asked for Basic: it must get user:password in Base64.
        char plain[128];
        std::snprintf(plain, sizeof(plain), "%s:%s", info.userName, info.password);
        int n = static_cast<int>(std::strlen(plain));
        // The buffer gets the size base64EncodeLen asks for and is cut at the first zero byte
        // after encoding, so no filler bytes end up in the JSON string. For example "user:pass"
        // becomes "dXNlcjpwYXNz".
        std::string encoded(static_cast<size_t>(Infra::base64EncodeLen(n)), '\0');
        Infra::base64Encode(&encoded[0], reinterpret_cast<const unsigned char*>(plain), n);
        encoded.resize(std::strlen(encoded.c_str()));
        request["params"]["password"] = encoded;
        // explicit_bzero is used because a plain memset on a local that is about to die may be
        // optimised away, leaving the password on the stack.
        explicit_bzero(plain, sizeof(plain));
        return 0;
    }
    if (kind == "OldDigest") {
        if (get_login_req_from_svrinfo(request, &info, false) != 0) {
            Infra::setLastError(errorLoginRequest);
            return -1;
        }
        // The description's password goes out as it is stored, with no hashing here; a non-empty
        // passwordType tells the device which form it has.
        request["params"]["password"] = info.password;
        if (info.passwordType && *info.passwordType)
            request["params"]["passwordType"] = info.passwordType;
        return 0;
    }
    if (kind == "Default" || kind.empty()) {
        const Json::Value& realm = member(params, "realm");
        const Json::Value& random = member(params, "random");
        // Both values go into the digest, so a challenge without either one cannot be answered.
        // This is checked before the request is built.
        if (!realm.isString() || !random.isString()) {
            LUMA_LOG(Infra::logLevelWarn, "this:%p,server first login response error!\n", self(this));
            return -1;
        }
        if (get_login_req_from_svrinfo(request, &info, false) != 0) {
            RPC_LOG_MESSAGE(Infra::logLevelError, request, "this:%p,get login request error! request: %s\n", self(this));
            Infra::setLastError(errorLoginRequest);
            return -1;
        }
        Json::Value& out = request["params"];
        // True only when the builder copied "authorityInfo" and "random" from the description. The
        // password then goes as given, and the realm and random of the challenge are not used.
        if (out["authorityType"].isString() && out["authorityType"].asString() == "HttpDigest"
            && out["authorityInfo"].isString() && out["random"].isString()) {
            LUMA_LOG(Infra::logLevelInfo, "this:%p,get_second_login_req HttpDigest \n", self(this));
            out["password"] = info.password;
            return 0;
        }
        // Two rounds: first = MD5("user:realm:password"), then answer = MD5("user:random:first"),
        // both in upper-case hex. For user "u", realm "R", password "p" and random "9", the texts
        // hashed are "u:R:p" and then "u:9:" followed by the 32 digits of the first round. The
        // password itself is not sent.
        const std::string first = md5Upper(info.userName, realm.asString(), info.password);
        out["password"] = md5Upper(info.userName, random.asString(), first);
        // The device's values are echoed next to the answer computed from them.
        out["random"] = random.asString();
        out["realm"] = realm.asString();
        out["passwordType"] = "Default";
        return 0;
    }
    LUMA_LOG(Infra::logLevelWarn, "this:%p,server first login response error!\n", self(this));
    return -1;
}

// The lock is held only while a request is built, because block_login takes it again itself and
// waits. Each step gets the full countdown: with 20 ticks a login may take 10 seconds per step, 20
// in total.
int CRPCModule::BlockLogin(Json::Value& response, unsigned countdown)
{
    LUMA_LOG(Infra::logLevelInfo, "this: %p, BlockLogin, time out: %d\n", self(this), static_cast<int>(countdown));
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Json::Value request;
    {
        Infra::CGuard g(m_internal->lock);
        if (!m_internal->proxy)
            return -1;
        if (get_login_req_from_svrinfo(request, &m_internal->info, true) != 0) {
            Infra::setLastError(errorLoginRequest);
            LUMA_LOG(Infra::logLevelWarn, "this:%p,Login request error! invalid param\n", self(this));
            return -1;
        }
    }
    int r = block_login(1, request, response, countdown);
    // A first step that was refused by the connection, lost or not answered ends here with 0; no
    // second step is tried.
    if (response.isNull() || r <= 0)
        return 0;
    if (getResult(response))
        return 1;
    std::uint32_t code = 0;
    if (errorCode(response, &code)) {
        // A definite refusal, such as a wrong account, comes back as the first request's id, so a
        // positive value alone does not mean logged in: the caller has to judge the response.
        if (code != 401 && code != kChallengeCode)
            return r;
        Json::Value second;
        {
            Infra::CGuard g(m_internal->lock);
            // The challenge is read from response and must be used up here, since the second step
            // stores its reply in the same object. If no answer can be built, the response still
            // holds the challenge.
            if (get_second_login_req(response, second) != 0)
                return r;
        }
        return block_login(2, second, response, countdown);
    }
    RPC_LOG_MESSAGE(Infra::logLevelWarn, response, "this:%p,login response invalid,rsp:%s!!\n", self(this));
    return r;
}

// One step, sent and waited for. The lock entered here stays held across the send and is handed
// over to awaitReply, so the early returns are the only paths that leave it in this method. A
// negative id goes to awaitReply too, which is why there is no return after the failure is logged.
int CRPCModule::block_login(int step, Json::Value& request, Json::Value& response, unsigned countdown)
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Internal& st = *m_internal;
    st.lock.enter();
    if (!st.proxy || (step != 1 && step != 2)) {
        st.lock.leave();
        return -1;
    }
    // The node lives on this stack and points at the caller's response, which must therefore
    // outlive the wait.
    RequestNode node;
    node.countdown = countdown;
    node.response = &response;
    int id = st.proxy->Login(request, GetID(), step);
    if (id < 0)
        // The login's owner reports the failure with its cause.
        LUMA_LOG(Infra::logLevelDebug, "this:%p,login fail %d for connection error!!\n", self(this), step);
    return awaitReply(id, node);
}

// For callers who run the challenge exchange themselves: the request comes from their description,
// not from the module's copy, and the reply is returned unjudged. Step 2 needs a user name, step 1
// does not.
int CRPCModule::BlockLogin(int step, const ServerInfo* info, Json::Value& response)
{
    LUMA_LOG(Infra::logLevelInfo, "this: %p, BlockLogin, Inner login\n", self(this));
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Internal& st = *m_internal;
    st.lock.enter();
    if (!st.proxy || (step != 1 && step != 2)) {
        st.lock.leave();
        return -1;
    }
    Json::Value request;
    if (get_login_req_from_svrinfo(request, info, step == 1) != 0) {
        Infra::setLastError(errorLoginRequest);
        LUMA_LOG(Infra::logLevelWarn, "this:%p,get login req from svrinfo error! invalid param!\n", self(this));
        st.lock.leave();
        return -1;
    }
    // The builder has put the mask in this field; only step 2 replaces it, and a null password is
    // sent as an empty string. Step 1 keeps the mask.
    if (step == 2)
        request["params"]["password"] = info->password ? info->password : "";
    RequestNode node;
    node.countdown = kInnerLoginCountdown;
    node.response = &response;
    int id = st.proxy->Login(request, GetID(), step);
    return awaitReply(id, node);
}

// Sends step 1 and returns without waiting; proc_login continues when the reply comes. A null
// completion is not refused here, but proc_login then stops after the first reply.
int CRPCModule::Login(Handler completion, unsigned countdown)
{
    LUMA_LOG(Infra::logLevelInfo, "this: %p, Login Proc, time out: %d\n", self(this), static_cast<int>(countdown));
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Json::Value request;
    {
        Infra::CGuard g(m_internal->lock);
        if (!m_internal->proxy)
            return -1;
        if (get_login_req_from_svrinfo(request, &m_internal->info, true) != 0) {
            RPC_LOG_MESSAGE(Infra::logLevelWarn, request, "this:%p,get login request error! first_login: %s\n",
                            self(this));
            Infra::setLastError(errorLoginRequest);
            return -1;
        }
        // Stored before the send, because the reply is handled on another thread and proc_login
        // may read both fields before this method returns. The guard ends before login(), which
        // takes the lock itself.
        m_internal->loginCompletion = completion;
        m_internal->loginCountdown = countdown;
    }
    return login(&CRPCModule::proc_login, request, 1, countdown);
}

int CRPCModule::login(Handler handler, Json::Value& request, int step, unsigned countdown)
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Internal& st = *m_internal;
    // Held over both the send and the insertion into pending. Otherwise a quick reply could be
    // looked up before its node exists and be dropped as having no request.
    Infra::CGuard g(st.lock);
    if (!st.proxy || !handler) {
        LUMA_LOG(Infra::logLevelError, "this:%p,invalid proxy or proc\n", self(this));
        return -1;
    }
    int id = st.proxy->Login(request, GetID(), step);
    if (id < 0)
        return id;
    // With replyHandler set and no semaphore, this entry has no waiting thread; its end is
    // reported through the handler.
    RequestNode node;
    node.replyHandler = handler;
    node.countdown = countdown;
    st.pending[id] = node;
    // If the first request has id 5, Login returns 6, and proc_login also passes 5 + 1 = 6 to the
    // completion when the login ends with the first reply. For step 2 only the sign of this value
    // is used.
    return id + 1;
}

// Runs as the reply handler of step 1, after the module lock was released, so it may lock, send
// and call the completion. Step 2 is registered with the completion itself as handler, which means
// this method runs once per login and a second challenge is delivered as the final reply.
void CRPCModule::proc_login(Json::Value& reply, Memory::CPacket& attachment, unsigned key)
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return;
    }
    Handler completion;
    unsigned countdown;
    {
        Infra::CGuard g(m_internal->lock);
        completion = m_internal->loginCompletion;
        countdown = m_internal->loginCountdown;
    }
    if (!completion)
        return;
    // Success, any other refusal and the null reply of a time-out or loss skip this block and go
    // straight to the completion.
    if (!getResult(reply) && isChallenge(reply)) {
        Json::Value second;
        int built;
        {
            Infra::CGuard g(m_internal->lock);
            built = get_second_login_req(reply, second);
        }
        // Step 2 starts with a fresh countdown. When it cannot be built or sent, control falls
        // through and the completion receives the challenge, so the caller still hears of the end.
        if (built == 0 && login(completion, second, 2, countdown) >= 0)
            return;
    }
    (this->*completion)(reply, attachment, key + 1);
}

// Sets only the method. It reads the description's login type, so both callers enter the module
// lock first.
int CRPCModule::logoutRequest(Json::Value& request)
{
    const char* method = logoutMethod(m_internal->info.loginType);
    if (!method) {
        LUMA_LOG(Infra::logLevelError, "this:%p,loginType[%d] is error!\n", self(this),
                 static_cast<int>(m_internal->info.loginType));
        return -1;
    }
    request["method"] = method;
    return 0;
}

int CRPCModule::BlockLogout(Json::Value& response)
{
    LUMA_LOG(Infra::logLevelInfo, "this: %p, BlockLogout, time out: %d\n", self(this), 4);
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Internal& st = *m_internal;
    st.lock.enter();
    Json::Value request;
    if (logoutRequest(request) != 0 || !st.proxy) {
        st.lock.leave();
        return -1;
    }
    RequestNode node;
    node.type = CRPCProxy::requestLogout;
    node.countdown = kLogoutCountdown;
    node.response = &response;
    // The lock is still held here and goes with the node to awaitReply, as in block_login.
    int id = st.proxy->Logout(request, GetID(), false);
    return awaitReply(id, node);
}

// Does not wait: no node is entered into pending, and the result is whatever the proxy's Logout
// returns. The guard can therefore cover the whole method.
int CRPCModule::LogoutDirectly()
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Infra::CGuard g(m_internal->lock);
    Json::Value request;
    if (logoutRequest(request) != 0 || !m_internal->proxy)
        return -1;
    return m_internal->proxy->Logout(request, GetID(), true);
}

// The handler is not bound here but in procRPCResponse, once a reply with "result" true arrives.
// After a refusal or a time-out the id returned and the response tell the caller that nothing was
// bound.
int CRPCModule::BlockAttach(Json::Value& request, Handler handler, Json::Value& response)
{
    RPC_LOG_MESSAGE(Infra::logLevelInfo, request, "this: %p, BlockAttach, request: %s\n", self(this));
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    Internal& st = *m_internal;
    st.lock.enter();
    std::uint32_t proc = 0;
    bool hasProc = integralParam(request, "proc", &proc);
    // An explicit proc of 0 is refused, but a missing one is allowed: the subscription is then
    // known only by the SID in the reply.
    if (!st.proxy || !handler || (hasProc && proc == 0)) {
        st.lock.leave();
        return -1;
    }
    RequestNode node;
    node.type = CRPCProxy::requestSubscribe;
    node.proc = proc;
    node.subscriptionHandler = handler;
    node.countdown = kAttachCountdown;
    node.response = &response;
    int id = st.proxy->SendRequest(request, nullptr, GetID(), CRPCProxy::requestSubscribe, 0, proc);
    if (id < 0)
        LUMA_LOG(Infra::logLevelError, "this:%p,send subscribe message failed!\n", self(this));
    return awaitReply(id, node);
}

int CRPCModule::BlockDetach(Json::Value& request, Json::Value& response)
{
    RPC_LOG_MESSAGE(Infra::logLevelInfo, request, "this: %p, BlockDetach, request: %s\n", self(this));
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    // hasMember is asked before request["params"] because JsonCpp's operator[] on a non-const
    // value would add a null member to the caller's request.
    if (!isObjectOrNull(request) || !hasMember(request, "params") || !isObjectOrNull(request["params"]))
        return -1;
    std::uint32_t proc = 0;
    std::uint32_t sid = 0;
    // proc takes precedence: when both are given, SID is not read and sid stays 0. So one half of
    // the pair passed on is zero, and the binding is found by the other half.
    if (integralParam(request, "proc", &proc)) {
        if (proc == 0)
            return -1;
    } else if (integralParam(request, "SID", &sid)) {
        if (sid == 0)
            return -1;
    } else {
        return -1;
    }
    return blockDetach(request, CRPCProxy::requestUnsubscribe, sid, proc, response);
}

int CRPCModule::BlockDetachExact(Json::Value& request, std::uint32_t sid, std::uint32_t proc,
                                 Json::Value& response)
{
    RPC_LOG_MESSAGE(Infra::logLevelInfo, request, "this: %p, BlockDetach, request: %s\n", self(this));
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return -1;
    }
    // The pair comes from the arguments and is not compared with the request's contents. One half
    // may be 0, as for a subscription made without a proc, but not both.
    if (!isObjectOrNull(request) || (sid == 0 && proc == 0))
        return -1;
    return blockDetach(request, CRPCProxy::requestUnsubscribeExact, sid, proc, response);
}

// Callers have already checked m_internal. The binding stays in the table until procRPCResponse
// sees a successful reply, so notifications are still delivered while this waits, and also after a
// refusal or a time-out.
int CRPCModule::blockDetach(Json::Value& request, int type, std::uint32_t sid, std::uint32_t proc,
                            Json::Value& response)
{
    Internal& st = *m_internal;
    st.lock.enter();
    if (!st.proxy) {
        st.lock.leave();
        return -1;
    }
    RequestNode node;
    node.type = type;
    node.sid = sid;
    node.proc = proc;
    node.countdown = kDetachCountdown;
    node.response = &response;
    int id = st.proxy->SendRequest(request, nullptr, GetID(), type, sid, proc);
    return awaitReply(id, node);
}

void CRPCModule::setDefaultHandler()
{
    if (!m_internal) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return;
    }
    Infra::CGuard g(m_internal->lock);
    if (m_internal->proxy)
        m_internal->proxy->SetDefaultModule(GetID());
}

// Takes one message queued for this module and sorts it by the presence of "method". Nothing is
// called from here: handlers are only collected in procs, because this works on tables guarded by
// the module lock and a handler may call back into the module.
void CRPCModule::proc_message_arrive(ProcList& procs)
{
    if (!m_internal || !m_internal->proxy) {
        LUMA_LOG(Infra::logLevelError, "RPC Check param error!\n");
        return;
    }
    MessageNodePtr message;
    if (m_internal->proxy->FetchMessage(message, GetID()) != 0 || !message) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,recv error!\n", self(this));
        return;
    }
    if (hasMember(message->message, "method"))
        procRPCNotification(procs, message);
    else
        procRPCResponse(procs, message);
}

void CRPCModule::procRPCResponse(ProcList& procs, const MessageNodePtr& message)
{
    Internal& st = *m_internal;
    const Json::Value& reply = message->message;
    int id = JsonUtil::toInt32(member(reply, "id"));
    // A reply that matches no waiting request is logged and dropped.
    std::map<int, RequestNode>::iterator it = st.pending.find(id);
    if (it == st.pending.end()) {
        LUMA_LOG(Infra::logLevelWarn,
                 "this:%p,CRPCModule::handle_message MSG_RPCPROXY_MESSAGE_ARRIVE, the message has no proc!\n",
                 self(this));
        return;
    }
    RequestNode& node = it->second;
    // Only a successful reply changes the subscription table. This happens before completeRequest,
    // so the binding is in place or gone by the time the caller is told.
    if (JsonUtil::isTrue(member(reply, "result"))) {
        if (node.type == CRPCProxy::requestSubscribe) {
            std::uint32_t sid = 0;
            integralParam(reply, "SID", &sid);
            // With both halves 0 there would be no key by which a notification could find the
            // binding.
            if (sid == 0 && node.proc == 0) {
                LUMA_LOG(Infra::logLevelError, "this:%p,both proc and sid are 0!\n", self(this));
            } else {
                // A new node with just the binding's fields, not a copy of the request: that one
                // holds pointers to the waiter's response, semaphore and status, which do not
                // outlive the call.
                RequestNode binding;
                binding.type = CRPCProxy::requestSubscribe;
                binding.sid = sid;
                binding.proc = node.proc;
                binding.subscriptionHandler = node.subscriptionHandler;
                // For SID 7 and no proc the key is made from {7, 0}. std::map::insert leaves an
                // existing entry with the same key unchanged, so the earlier handler stays bound.
                st.subscriptions.insert(std::make_pair(makeSubscriptionKey(sid, node.proc), binding));
            }
        } else if (node.type == CRPCProxy::requestUnsubscribe
                   || node.type == CRPCProxy::requestUnsubscribeExact) {
            // The plain form knows only one half of the pair and needs the partial match of
            // findSubscription. The exact form looks up the full key, so a neighbour sharing the
            // proc is not hit.
            const std::uint64_t key = makeSubscriptionKey(node.sid, node.proc);
            std::map<std::uint64_t, RequestNode>::iterator sub = node.type == CRPCProxy::requestUnsubscribe
                ? findSubscription(st.subscriptions, key)
                : st.subscriptions.find(key);
            if (sub != st.subscriptions.end())
                st.subscriptions.erase(sub);
            else
                LUMA_LOG(Infra::logLevelError, "this:%p,proc[%d], sid[%d] not found!\n", self(this),
                         static_cast<int>(node.proc), static_cast<int>(node.sid));
        }
    }
    // 'T' means answered, not successful; a refused request ends here as well. node is a reference
    // into the map entry, so the erase has to come after its last use.
    completeRequest(procs, id, node, 'T', message);
    st.pending.erase(it);
}

// Finds the binding by "callback" (the proc), by "params"."SID", or by both. A value that is
// present but 0 makes the notification invalid, while a missing one is fine as long as the other
// is there.
void CRPCModule::procRPCNotification(ProcList& procs, const MessageNodePtr& message)
{
    Internal& st = *m_internal;
    const Json::Value& notify = message->message;
    std::uint32_t proc = 0;
    std::uint32_t sid = 0;
    if (isObjectOrNull(notify) && hasMember(notify, "callback") && isIntegral(notify["callback"])) {
        proc = JsonUtil::toUInt32(notify["callback"]);
        if (proc == 0) {
            LUMA_LOG(Infra::logLevelError, "this:%p,notifiy-callback == 0!\n", self(this));
            return;
        }
    }
    if (integralParam(notify, "SID", &sid) && sid == 0) {
        LUMA_LOG(Infra::logLevelError, "this:%p,notify-sid == 0!\n", self(this));
        return;
    }
    if (proc == 0 && sid == 0) {
        RPC_LOG_MESSAGE(Infra::logLevelError, notify, "this:%p,error notification, no sid nor callback! rsp: %s\n", self(this));
        return;
    }
    std::map<std::uint64_t, RequestNode>::iterator sub =
        findSubscription(st.subscriptions, makeSubscriptionKey(sid, proc));
    // A notification without a binding, for instance one that arrives after its unsubscribe, is
    // dropped without a log line.
    if (sub == st.subscriptions.end() || !sub->second.subscriptionHandler)
        return;
    // The key passed on is the stored binding's, not the one built above, which may lack a half. A
    // notification with only SID 7 can thus match the binding {7, 3} and still bring its proc
    // along.
    procs.add(sub->first, message, sub->second.subscriptionHandler);
}

} // namespace RPCFramework
} // namespace Orvane
