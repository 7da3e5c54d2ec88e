/*
 * Keeps the requests of a client session in protocol order while the caller may queue them ahead
 * of the answers. queueRequest tests and advances m_queued and puts the request in m_pending;
 * sendNext moves it to m_outstanding once m_confirmed allows it; onResponse takes it off and
 * advances m_confirmed, which frees the next one. With DESCRIBE, SETUP and PLAY queued at once,
 * only DESCRIBE goes out, and each good answer releases its successor. Each queue and each state
 * has its own lock, and where two are nested the outstanding lock is taken before the confirmed
 * state's.
 */
#include "streamapp/RtspStateMachine.h"

#include "streamapp/RtspMethod.h"

namespace Orvane {
namespace StreamApp {

CRtspState::CRtspState() : state(S_INIT), setupFlag(0) {}
CRtspState::~CRtspState() = default;

// Not a pure query: allowing the first SETUP in S_DESCRIBED sets setupFlag to 1, and the next
// SETUP is refused until advance or dropOutstanding changes the flag. Call it only when the
// request will really go on.
bool CRtspState::isAllowed(int method)
{
    if (method < 0 || method >= RTSP_RESPONSE || state == S_FINISH)
        return false;
    switch (method) {
    case RTSP_OPTIONS:
    case RTSP_TEARDOWN:
    case RTSP_SET_PARAMETER:
    case RTSP_GET_PARAMETER: return true;
    default: break;
    }
    switch (state) {
    case S_INIT: return method == RTSP_DESCRIBE || method == RTSP_ANNOUNCE;
    case S_DESCRIBED:
        if (method == RTSP_DESCRIBE || method == RTSP_ANNOUNCE)
            return true;
        if (method == RTSP_SETUP && setupFlag != 1) {
            if (setupFlag == 0)
                setupFlag = 1;  // one unconfirmed SETUP at a time
            return true;
        }
        return false;
    case S_READY: return method == RTSP_SETUP || method == RTSP_PLAY || method == RTSP_RECORD;
    case S_PLAYING: return method == RTSP_SETUP || method == RTSP_PLAY || method == RTSP_PAUSE;
    case S_RECORDING: return method == RTSP_SETUP || method == RTSP_RECORD || method == RTSP_PAUSE;
    default: return false;
    }
}

// Does not check whether the method was allowed; a method without a transition in the current
// state, such as OPTIONS, changes nothing. After TEARDOWN the state is S_FINISH, where isAllowed
// refuses everything until reset.
void CRtspState::advance(int method)
{
    if (method == RTSP_TEARDOWN) {
        state = S_FINISH;
        return;
    }
    switch (state) {
    case S_INIT:
        if (method == RTSP_DESCRIBE || method == RTSP_ANNOUNCE)
            state = S_DESCRIBED;
        break;
    case S_DESCRIBED:
        if (method == RTSP_SETUP) {
            state = S_READY;
            setupFlag = 2;
        }
        break;
    case S_READY:
        if (method == RTSP_PLAY)
            state = S_PLAYING;
        else if (method == RTSP_RECORD)
            state = S_RECORDING;
        break;
    case S_PLAYING:
    case S_RECORDING:
        if (method == RTSP_PAUSE)
            state = S_READY;
        break;
    default: break;
    }
}

// Takes the lock itself, unlike isAllowed and advance.
void CRtspState::reset()
{
    lock();
    state = S_INIT;
    setupFlag = 0;
    unlock();
}

CRtspStateMachine::CRtspStateMachine(IRtspStateOwner* owner) : m_owner(owner) {}
CRtspStateMachine::~CRtspStateMachine() = default;

int CRtspStateMachine::queueRequest(std::uint32_t cseq, int method)
{
    int result = -1;
    m_queued.lock();
    if (m_queued.isAllowed(method)) {
        // Advancing now, without waiting for the answer, is what lets a PLAY be queued straight
        // after its SETUP.
        m_queued.advance(method);
        result = 0;
    }
    m_queued.unlock();
    if (result == 0) {
        Infra::CGuard g(m_pendingMutex);
        m_pending.push_back(PendingRequest{cseq, 200, method, std::string()});
    }
    // Runs even when this request was refused, as an older one may have become ready to go.
    sendNext();
    return result;
}

int CRtspStateMachine::sendNext()
{
    // Held across the owner's sendRequest to keep sends in queue order. An owner that queues from
    // inside that call enters again on the same thread, so the mutex has to allow re-entry.
    Infra::CGuard send(m_sendMutex);
    PendingRequest next;
    {
        Infra::CGuard g(m_pendingMutex);
        if (m_pending.empty())
            return 0;
        next = m_pending.front();
    }
    m_confirmed.lock();
    bool allowed = m_confirmed.isAllowed(next.method);
    m_confirmed.unlock();
    // A head that may not go yet holds back everything behind it; onResponse tries again after the
    // next success.
    if (!allowed)
        return 0;
    {
        // Recorded before the send, so that an answer arriving on another thread at once already
        // finds its request.
        Infra::CGuard g(m_outstandingMutex);
        m_outstanding.push_back(next);
    }
    {
        // Taken off before the send: the owner may queue (and so send) more
        // from inside it, and must not see this one first again.
        Infra::CGuard g(m_pendingMutex);
        // The lock was released since the copy was made, so a reset or a retry may have changed
        // the front; the CSeq test keeps another request from being removed.
        if (!m_pending.empty() && m_pending.front().cseq == next.cseq)
            m_pending.pop_front();
    }
    if (m_owner)
        m_owner->sendRequest(next.cseq, next.method);
    return 0;
}

int CRtspStateMachine::onResponse(std::uint32_t cseq, std::uint32_t status, const char* message)
{
    bool matched = false;
    int method = RTSP_RESPONSE;
    {
        Infra::CGuard g(m_outstandingMutex);
        while (!m_outstanding.empty()) {
            const PendingRequest& oldest = m_outstanding.front();
            // With 4, 5 and 6 outstanding, an answer to 5 removes 4 as answered, matches 5 and
            // stops, leaving 6 in place.
            if (oldest.cseq > cseq)
                break;
            // Copied before pop_front, which ends the life of the entry that oldest refers to.
            method = oldest.method;
            bool equal = oldest.cseq == cseq;
            m_outstanding.pop_front();
            if (equal) {
                matched = true;
                break;
            }
            // An older request whose answer never came counts as answered.
            m_confirmed.lock();
            m_confirmed.advance(method);
            m_confirmed.unlock();
        }
    }
    if (!matched)
        return -1;
    // Called with no lock of this table held by this function, so the owner may queue from it. A
    // request that needs the new state waits for the sendNext below, because the confirmed state
    // advances only afterwards.
    if (m_owner)
        m_owner->dealResponse(cseq, status, method, message);
    // A refusal such as 404 leaves the confirmed state where it was and sends nothing from here.
    if (status >= 1 && status <= 299) {
        m_confirmed.lock();
        m_confirmed.advance(method);
        m_confirmed.unlock();
        sendNext();
    }
    return 0;
}

int CRtspStateMachine::dropOutstanding(std::uint32_t cseq)
{
    Infra::CGuard g(m_outstandingMutex);
    for (std::deque<PendingRequest>::iterator it = m_outstanding.begin(); it != m_outstanding.end(); ++it)
        if (it->cseq == cseq) {
            int method = it->method;
            m_outstanding.erase(it);
            if (method == RTSP_SETUP) {
                m_confirmed.lock();
                if (m_confirmed.setupFlag == 1)
                    m_confirmed.setupFlag = 0;
                m_confirmed.unlock();
            }
            return method;
        }
    return -1;
}

// Use it in place of onResponse for the refused answer: onResponse takes the entry off, and this
// would then return -1. It bypasses queueRequest because m_queued already counted the method the
// first time.
int CRtspStateMachine::retryRefused(std::uint32_t cseq, std::uint32_t newCseq, int* method)
{
    int refused = dropOutstanding(cseq);
    if (refused < 0)
        return -1;
    if (method)
        *method = refused;
    {
        Infra::CGuard g(m_pendingMutex);
        m_pending.push_front(PendingRequest{newCseq, 200, refused, std::string()});
    }
    sendNext();
    return 0;
}

// Reports the queued state, which may be ahead of what the server confirmed.
RtspState CRtspStateMachine::reset()
{
    Infra::CGuard g(m_resetMutex);
    m_queued.lock();
    RtspState before = m_queued.state;
    m_queued.unlock();
    {
        Infra::CGuard p(m_pendingMutex);
        m_pending.clear();
    }
    {
        Infra::CGuard o(m_outstandingMutex);
        m_outstanding.clear();
    }
    m_confirmed.reset();
    m_queued.reset();
    return before;
}

RtspState CRtspStateMachine::confirmedState()
{
    m_confirmed.lock();
    RtspState s = m_confirmed.state;
    m_confirmed.unlock();
    return s;
}

RtspState CRtspStateMachine::queuedState()
{
    m_queued.lock();
    RtspState s = m_queued.state;
    m_queued.unlock();
    return s;
}

std::size_t CRtspStateMachine::pendingCount()
{
    Infra::CGuard g(m_pendingMutex);
    return m_pending.size();
}

std::size_t CRtspStateMachine::outstandingCount()
{
    Infra::CGuard g(m_outstandingMutex);
    return m_outstanding.size();
}

}  // namespace StreamApp
}  // namespace Orvane
