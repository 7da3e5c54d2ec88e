/*
 * Carries a component client's login, clock requests and break notices over the RPC module it
 * derives from. login() goes through in one call, blocking or asynchronous; loginFirst,
 * getChallenge and loginAgain split the exchange so that the caller can answer the server's
 * challenge between the steps. Both ways meet in m_state, which decides what each call may do
 * next, and failures are left in the last error and often also in m_lastErrorCode. Init must
 * succeed before a login is sent, and a disconnect message puts the state back to idle.
 */
#include "rpcframework/client/RPCClientCore.h"

#include <cstring>

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "rpcframework/common/RPCLog.h"
#include "rpcframework/client/RPCProxy.h"

namespace Orvane {
namespace RPCFramework {

using Component::IClient;
using Component::ServerInfo;

namespace {

const char* const kClassId = "Orvane3";
const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";
// Counted down once per 500 ms module tick. The request expires on the fourth tick (4, 3, 2, 1,
// 0), so about 1.5 to 2 seconds after it was sent.
const unsigned kTimeCountdown = 4;
const std::uint32_t kChallengeCode = 0x1003000F;
const int kSignalSlots = 8;

void* self(const void* object)
{
    return const_cast<void*>(object);
}

// Ids are looked up by the component pool; an address would not fit 31 bits.
int nextClientId()
{
    // The mask keeps the id non-negative, and the loop skips the 0 it yields on wrap: when
    // fetch_add returns 0x7FFFFFFF, the sum 0x80000000 masks to 0, and the next round gives 1.
    static std::atomic<std::uint32_t> counter{0};
    for (;;) {
        int id = static_cast<int>(counter.fetch_add(1) + 1) & 0x7FFFFFFF;
        if (id != 0)
            return id;
    }
}

bool resultIsTrue(const Json::Value& reply)
{
    return JsonUtil::isTrue(JsonUtil::member(reply, "result"));
}

// Tells a real refusal (result is false) from a reply without a usable result, which resultIsTrue
// alone cannot do.
bool hasBoolResult(const Json::Value& reply)
{
    return JsonUtil::member(reply, "result").isBool();
}

// "error"."code" when it is an integer or a bool.
bool replyErrorCode(const Json::Value& reply, std::uint32_t* code)
{
    const Json::Value& value = JsonUtil::member(JsonUtil::member(reply, "error"), "code");
    // On false, code is left unwritten, so callers must initialise it.
    if (!JsonUtil::isIntegral(value))
        return false;
    *code = JsonUtil::toUInt32(value);
    return true;
}

} // namespace

CRPCClientCore::CRPCClientCore(const ServerInfo& info)
    : m_id(nextClientId()), m_state(stateIdle), m_lastErrorCode(0), m_statusSignal(kSignalSlots)
{
    ServerInfo in = info;
    in.mediaPort = 0;
    if (!in.clientType)
        in.clientType = "Orvane3.0";
    if (!in.ipAddr)
        in.ipAddr = "0.0.0.0";
    m_copy.assign(in);
    m_info = m_copy.get();
    // Set by hand after the copy, because login() derives its countdown from m_info.timeout.
    m_info.timeout = in.timeout;
    std::memcpy(m_info.reservedWords, in.reservedWords, sizeof(in.reservedWords));
}

CRPCClientCore::~CRPCClientCore() {}

unsigned CRPCClientCore::loginCountdown(std::uint16_t timeoutMs)
{
    // 5000 ms gives 10 ticks, 5400 ms also 10, and 499 ms gives 0. The largest input, 65535, makes
    // a product of 65535000, which fits 32 bits, and yields 131.
    return static_cast<unsigned>(timeoutMs) * 1000u / 500000u;
}

bool CRPCClientCore::login()
{
    Infra::CGuard g(m_lock);
    // Only the idle state goes on to send a request; the other states are answered from what is
    // already known.
    switch (m_state.load()) {
    case stateIdle:
        break;
    case stateLoggingIn:
        Infra::setLastError(Component::errorTryingLogin);
        return false;
    case stateLoggedIn:
        m_lastErrorCode = 0;
        return true;
    // A failed asynchronous login is reported once. Going back to idle here lets the next call
    // start a new attempt.
    case stateFailed:
        Infra::setLastError(m_lastErrorCode.load());
        m_state = stateIdle;
        return false;
    // stateChallenged ends up here: a two-step login in progress is not replaced by a one-step
    // one.
    default:
        return false;
    }

    m_lastErrorCode = 0;
    if (Init(info()) != 0) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,CRPCClient Init Error!!\n", self(this));
        return false;
    }
    const unsigned countdown = loginCountdown(m_info.timeout);

    if (m_info.asyncLogin == 0) {
        Json::Value response;
        // The lock is given up by hand for the length of the wait, so other calls are not held up
        // by the network. It must be entered again before any return, since the guard releases it
        // on the way out.
        m_lock.leave();
        int r = BlockLogin(response, countdown);
        m_lock.enter();
        if (r < 0)
            return false;
        if (response.isObject() && resultIsTrue(response)) {
            m_state = stateLoggedIn;
            return true;
        }
        // The server's own code is preferred. Without one, the thread's last error is kept as the
        // cause.
        std::uint32_t code = 0;
        if (response.isObject() && replyErrorCode(response, &code)) {
            m_lastErrorCode = code;
            Infra::setLastError(code);
            RPC_LOG_MESSAGE(Infra::logLevelWarn, response, "this:%p,CRPCClient response Error[%x],response:%s\n",
                            self(this), code);
        } else {
            m_lastErrorCode = Infra::getLastError();
            LUMA_LOG(Infra::logLevelWarn, "this:%p,CRPCClient response Error,error code:%x\n", self(this),
                     m_lastErrorCode.load());
        }
        return false;
    }

    // Marked before the request goes out: its completion may run at once on
    // another thread and must find the login under way.
    m_state = stateLoggingIn;
    if (Login(static_cast<Handler>(&CRPCClientCore::onLoginComplete), countdown) < 0) {
        // Undoes only our own mark: if a completion or a disconnect has already changed the state,
        // that newer value stays.
        int expected = stateLoggingIn;
        m_state.compare_exchange_strong(expected, stateIdle);
        Infra::setLastError(errorNetwork);
        m_lastErrorCode = errorNetwork;
        return false;
    }
    // False with this error is the normal outcome of starting an asynchronous login. Calling
    // login() again later returns true once onLoginComplete has recorded success.
    Infra::setLastError(Component::errorTryingLogin);
    return false;
}

void CRPCClientCore::onLoginComplete(Json::Value& reply, Memory::CPacket&, unsigned)
{
    // No core lock here: see the class comment.
    if (resultIsTrue(reply)) {
        // Success replaces only stateLoggingIn or stateIdle; any other state found here is left
        // alone.
        int expected = stateLoggingIn;
        if (!m_state.compare_exchange_strong(expected, stateLoggedIn)) {
            expected = stateIdle;
            m_state.compare_exchange_strong(expected, stateLoggedIn);
        }
        return;
    }
    std::uint32_t code = 0;
    if (replyErrorCode(reply, &code)) {
        if (code == 401 || code == kChallengeCode)
            m_lastErrorCode = code;
    } else if (reply.isNull()) {
        // A null reply means the request ended without an answer. The module sets the last error
        // just before it runs such handlers (time-out, network or keep-alive), so the cause can be
        // read here.
        m_lastErrorCode = Infra::getLastError();
    } else {
        m_lastErrorCode = errorLoginReply;
    }
    // Stored after the error code, so that a login() that sees stateFailed also finds the code
    // belonging to it.
    m_state = stateFailed;
}

bool CRPCClientCore::loginFirst()
{
    Infra::CGuard g(m_lock);
    if (Init(info()) != 0) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,CRPCClient init Error!\n", self(this));
        return false;
    }
    Json::Value response;
    if (BlockLogin(1, info(), response) <= 0)
        return false;
    // A reply without a boolean result is neither success nor challenge, so the state is left
    // unchanged.
    if (!hasBoolResult(response)) {
        Infra::setLastError(errorLoginReply);
        m_lastErrorCode = errorLoginReply;
        return false;
    }
    if (resultIsTrue(response)) {
        m_state = stateLoggedIn;
        return true;
    }
    // Opens getChallenge and loginAgain, which both refuse in any other state.
    m_state = stateChallenged;
    std::uint32_t code = 0;
    if (replyErrorCode(response, &code)) {
        Infra::setLastError(code);
        const Json::Value& params = JsonUtil::member(response, "params");
        if ((code == 401 || code == kChallengeCode) && params.isObject()) {
            struct Field
            {
                const char* name;
                std::string* value;
            } fields[] = {{"realm", &m_challenge.realm},
                          {"random", &m_challenge.random},
                          {"encryption", &m_challenge.encryption},
                          {"authorization", &m_challenge.authorization},
                          {"mac", &m_challenge.mac}};
            for (const Field& f : fields) {
                const Json::Value& v = JsonUtil::member(params, f.name);
                // A member that is absent or not a string leaves its field as it was.
                if (v.isString())
                    *f.value = v.asString();
            }
        }
    }
    return false;
}

bool CRPCClientCore::loginAgain(ServerInfo& answer)
{
    Infra::CGuard g(m_lock);
    if (m_state.load() != stateChallenged)
        return false;
    Json::Value response;
    if (BlockLogin(2, &answer, response) == 0)
        return false;
    if (response.isObject() && resultIsTrue(response)) {
        m_state = stateLoggedIn;
        return true;
    }
    // The challenge is used up: another loginAgain returns false until loginFirst obtains a new
    // one.
    m_state = stateFailed;
    return false;
}

bool CRPCClientCore::getChallenge(IClient::Challenge* challenge)
{
    // The state is not changed, so the challenge can be read repeatedly before it is answered. On
    // false the caller's structure is untouched.
    Infra::CGuard g(m_lock);
    if (m_state.load() != stateChallenged || !challenge)
        return false;
    challenge->encryption = m_challenge.encryption;
    challenge->realm = m_challenge.realm;
    challenge->random = m_challenge.random;
    challenge->mac = m_challenge.mac;
    challenge->authorization = m_challenge.authorization;
    return true;
}

bool CRPCClientCore::logout()
{
    Infra::CGuard g(m_lock);
    if (LogoutDirectly() > 0) {
        m_state = stateIdle;
        return true;
    }
    return false;
}

// More than a query: finding the connection broken also resets the state to idle, so the next
// login() starts afresh. A client without a proxy, such as one not yet initialised, counts as
// broken too.
bool CRPCClientCore::isBroken()
{
    Infra::CGuard g(m_lock);
    if (!IsBroken())
        return false;
    Infra::setLastError(m_lastErrorCode.load());
    m_state = stateIdle;
    return true;
}

bool CRPCClientCore::isLogined()
{
    // Read without the core lock, so the answer does not wait behind a time request in progress.
    if (m_state.load() == stateLoggedIn)
        return true;
    Infra::setLastError(Component::errorLoginChallenge);
    return false;
}

// Under the core lock, inside Fin/Fout: false when the module is closing or
// no reply came (last error 0x10070007), else the reply's getResult.
bool CRPCClientCore::timeCall(Json::Value& request, Json::Value& response)
{
    Infra::CGuard g(m_lock);
    // Fin fails once Close has begun. Otherwise it counts this call as busy, which holds the final
    // close back while the reply is awaited.
    if (!Fin()) {
        Infra::setLastError(errorTimeout);
        return false;
    }
    int r = BlockCall(request, response, kTimeCountdown);
    Fout();
    // A time-out comes back as 0 and a failed send or lost connection as a negative value. Both
    // end up as errorNetwork, replacing the finer code set during the wait.
    if (r <= 0) {
        Infra::setLastError(errorNetwork);
        return false;
    }
    return getResult(response);
}

bool CRPCClientCore::getCurrentTime(Infra::CTime& time)
{
    Json::Value request;
    request["method"] = "global.getCurrentTime";
    request["params"] = Json::Value();
    Json::Value response;
    if (!timeCall(request, response))
        return false;
    const Json::Value& text = JsonUtil::member(JsonUtil::member(response, "params"), "time");
    // Parsed into a local first, so the caller's time changes only on success.
    Infra::CTime parsed;
    if (!text.isString() || !parsed.parse(text.asCString(), kTimeFormat, 0)) {
        RPC_LOG_MESSAGE(Infra::logLevelWarn, response, "this:%p,getCurrentTime without a valid time:%s\n",
                        self(this));
        return false;
    }
    time = parsed;
    return true;
}

bool CRPCClientCore::setCurrentTime(const Infra::CTime& time, int tolerance)
{
    // The format yields 19 characters, so 32 bytes leave room for the terminator.
    char text[32] = {0};
    time.format(text, sizeof(text), kTimeFormat, 0);
    Json::Value request;
    request["method"] = "global.setCurrentTime";
    request["params"]["time"] = text;
    request["params"]["tolerance"] = tolerance;
    Json::Value response;
    return timeCall(request, response);
}

bool CRPCClientCore::attachStatusProc(StatusProc proc)
{
    Infra::CGuard g(m_lock);
    // Attaching the same proc twice succeeds without a second entry, so it is told of a break
    // once.
    if (m_statusSignal.isAttached(proc)) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,CRPCClient attachStatusProc already.\n", self(this));
        return true;
    }
    setDefaultHandler();
    return m_statusSignal.attach(proc) > 0;
}

bool CRPCClientCore::detachStatusProc(StatusProc proc)
{
    {
        Infra::CGuard g(m_lock);
        if (!m_statusSignal.isAttached(proc)) {
            LUMA_LOG(Infra::logLevelWarn, "this:%p,CRPCClient detachStatusProc failed.\n", self(this));
            return false;
        }
    }
    // Waits for a call of the proc on another thread, with the core lock
    // free: the proc may well call back into this client.
    return m_statusSignal.detach(proc, true) >= 0;
}

int CRPCClientCore::handle_close(NetFramework::CNetHandler*)
{
    // The object owns itself and ends here, so it must live on the heap, and nothing may touch it
    // after this call.
    delete this;
    return 0;
}

int CRPCClientCore::handle_message(long from, int type, long attach)
{
    // The base goes first: it ends the waiting calls and runs their handlers. A stateFailed set by
    // onLoginComplete during that is then replaced by stateIdle below.
    CRPCModule::handle_message(from, type, attach);
    if (type != CRPCProxy::MSG_RPC_DISCONNECT)
        return 0;
    m_state = stateIdle;
    // The procs receive the component rather than this core, so it is looked up by the id given at
    // construction. Without one there is nothing to hand them, and they are not called.
    Component::TComPtr<IClient> client = Component::getComponentInstance<IClient>(kClassId, m_id);
    if (!client) {
        LUMA_LOG(Infra::logLevelError, "this:%p,getComponentInstance error, uid = %d\n", self(this), m_id);
        return 0;
    }
    m_statusSignal(nullptr, kClassId, client, IClient::statusBroken, -1);
    return 0;
}

} // namespace RPCFramework
} // namespace Orvane
