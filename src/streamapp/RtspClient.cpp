/*
 * Drives one RTSP session at a time from a queue of requests, sending one and waiting for its
 * answer before the next. start creates the session and queues the play request; the session's
 * messages arrive in handle_message, which marks the answer and calls runEvents for what is queued
 * next. Seeks and speed changes edit a stored play request. m_mutex guards state and queue,
 * m_sessionMutex the session pointer and m_frameMutex the frame callback; where the first two are
 * held together, m_sessionMutex is taken first.
 */
#include "streamapp/RtspClient.h"

#include <chrono>
#include <cstdio>
#include <functional>

#include "infra/LastError.h"
#include "memory/SharedPtr.h"
#include "netframework/NetThread.h"
#include "netframework/Sock.h"
#include "streamapp/LogRedact.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

namespace {

typedef CRtspClientSessionImpl Impl;

// The client's recursive mutex as a lock a condition variable can leave and
// take again (held once where it waits).
struct MutexLock
{
    Infra::CMutex& mutex;
    void lock() { mutex.enter(); }
    void unlock() { mutex.leave(); }
};

// Posted to itself: close the sessions torn down inside a frame callback.
const int kMsgCloseSessions = 0x2701;

// The client whose frame or event the calling thread is delivering: a stop
// made from there must not wait for that very delivery.
struct Delivering
{
    const CRtspClient* client = nullptr;
    int frames = 0;  // frame deliveries in progress on this thread
};
// One record per thread, so code deep inside a callback can tell which client it is called from
// without being passed anything.
thread_local Delivering t_delivering;

// Marks the thread for the length of one delivery and puts the former record back, so deliveries
// can nest. If a frame callback of client A leads to a frame of client B, the record reads B with
// 1 frame, then A with 1 frame again.
class CDeliveryScope
{
public:
    CDeliveryScope(const CRtspClient* client, bool frame) : m_saved(t_delivering)
    {
        if (t_delivering.client != client) {
            t_delivering.client = client;
            t_delivering.frames = 0;
        }
        if (frame)
            ++t_delivering.frames;
    }
    ~CDeliveryScope() { t_delivering = m_saved; }

private:
    Delivering m_saved;
};

}  // namespace

// -1 stands for "not set" in two fields: no failure reported yet in m_firstError, and no packet
// type chosen in m_packetType.
CRtspClient::CRtspClient(const FrameProc& proc)
    : m_frameProc(proc), m_sessionId(0), m_transport(TRANS_UNSET), m_sessionOpen(false),
      m_state(STATE_NEW), m_running(false), m_playing(false), m_iframePending(false),
      m_requestState(REQUEST_ANSWERED), m_firstError(-1), m_udpBuffer(0), m_tcpBuffer(0), m_strategyPending(false),
      m_strategy(0), m_socketType(SOCKET_TCP), m_packetType(-1)
{
}

CRtspClient::~CRtspClient()
{
    {
        Infra::CGuard guard(m_mutex);
        m_events.clear();
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "CRtspClient destroy \n");
}

// The caller holds m_mutex. Every change goes through here so that a teardown waiting in runEvents
// is woken.
void CRtspClient::setRequestState(int state)
{
    m_requestState = state;
    m_requestMoved.notify_all();
}

// True within handle_message as well as within a frame callback; execute looks at the frame count
// to tell the two apart.
bool CRtspClient::deliveringHere() const
{
    return t_delivering.client == this;
}

// ---------------------------------------------------------------- start and stop

CRtspClient::SessionPtr CRtspClient::session()
{
    // The returned copy keeps the session alive for the caller even if another thread tears it
    // down meanwhile.
    Infra::CGuard sessionGuard(m_sessionMutex);
    return m_session;
}

// True means that the session has been set going, not that media flows. The play request waits in
// the queue until MSG_RTSP_READY; a later failure arrives through the frame callback.
bool CRtspClient::start(const std::string& url, const std::string& user, const std::string& password,
                        const std::string& transType)
{
    if (session()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtspClient::start already!, url=%s \n",
                          redactForLog(url).c_str());
        return false;
    }
    // Any text other than the two known names selects UDP.
    int transport = transType == "RtpOverRtsp" ? TRANS_TCP : transType == "MultiCast" ? TRANS_MULTICAST : TRANS_UDP;
    std::string agent;
    std::uint32_t buffers[2];
    int socketType;
    std::int32_t packetType;
    {
        // The settings are copied under the lock and used after it is released, so no session call
        // is made with m_mutex held.
        Infra::CGuard guard(m_mutex);
        m_url = url;
        m_user = user;
        m_password = password;
        // Marked as out while init runs, so runEvents can't send the queued play before the
        // session has answered.
        setRequestState(REQUEST_OUT);
        m_transport = transport;
        agent = m_userAgent;
        buffers[0] = m_udpBuffer;
        buffers[1] = m_tcpBuffer;
        socketType = m_socketType;
        packetType = m_packetType;
        // A failure reported while the session starts counts for this start.
        m_firstError = -1;
        // Events of the new session may come before init returns.
        m_state = STATE_NEW;
        // The play request goes first; what a stopped session left is void.
        m_events.clear();
        // m_play keeps seeks and speed set before the start, so they apply from the first play on.
        m_events.push_back(m_play);
        m_playing = false;
    }
    CRtspClientSession* made = CRtspClientSession::create(transport);
    if (!made) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtspClient::start, create session failed. \n");
        Infra::CGuard guard(m_mutex);
        setRequestState(REQUEST_ANSWERED);
        m_events.clear();
        return false;
    }
    // The session is closed, not deleted, when its last copy goes. Whoever drops that copy runs
    // the close, and therefore the code below takes care where this happens.
    SessionPtr session(made, [](CRtspClientSession* s) { s->close(); });
    if (!agent.empty())
        session->addRequestHeader(10, "User-Agent", agent.c_str());
    session->setOption(5, buffers, sizeof buffers);
    // Left at -1, the packet type is not sent and the session keeps its own default.
    if (packetType >= 0)
        session->setOption(7, &packetType, sizeof packetType);
    {
        Infra::CGuard sessionGuard(m_sessionMutex);
        // Asked again because the lock was free since the first test, and another start may have
        // stored its session in between.
        if (m_session) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtspClient::start already!, url=%s \n",
                              redactForLog(url).c_str());
            return false;
        }
        m_session = session;
        // The id is stored before init: handle_message drops messages from any other sender, so an
        // early answer would otherwise be lost.
        m_sessionId = made->impl() ? made->impl()->GetID() : 0;
        Infra::CGuard guard(m_mutex);
        m_sessionOpen = true;
    }

    session->setAuthorization(user.c_str(), password.c_str());
    int result;
    if (socketType == SOCKET_TLS)
        result = session->init(url.c_str(), SOCKET_TLS, Memory::TSharedPtr<NetFramework::CSock>(), GetID());
    else if (socketType == SOCKET_TCP)
        result = session->init(url.c_str(), GetID());
    else
        result = -1;
    if (result < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtspClient start failured!!! error(%d)\n", result);
        // Only this start's own session is taken out. If a stop has already removed it, the
        // pointer is left as it stands.
        Infra::CGuard sessionGuard(m_sessionMutex);
        if (m_session == session) {
            m_session.reset();
            m_sessionId = 0;
        }
        Infra::CGuard guard(m_mutex);
        setRequestState(REQUEST_ANSWERED);
        m_events.clear();
        m_sessionOpen = m_session != nullptr;
        return false;
    }
    Infra::CGuard guard(m_mutex);
    // A stop on another thread may have torn it down meanwhile.
    if (!m_sessionOpen || m_state == STATE_STOPPED)
        return false;
    m_state = STATE_STARTED;
    m_running = true;
    // An answer may have come in already.
    if (m_requestState == REQUEST_OUT)
        setRequestState(REQUEST_SENT);
    return m_state == STATE_STARTED && m_running && m_requestState != REQUEST_OUT;
}

// The caller holds m_mutex and calls runEvents after releasing it. Requests still queued are
// dropped, so the teardown is next in line.
void CRtspClient::stopLocked()
{
    m_state = STATE_STOPPED;
    m_running = false;
    m_playing = false;
    Event teardown;
    teardown.kind = EVENT_TEARDOWN;
    m_events.clear();
    m_events.push_back(teardown);
}

// A second call finds STATE_STOPPED and does nothing. The client itself stays usable, and start
// may be called again.
void CRtspClient::stop_session()
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "stop_session \n");
    {
        Infra::CGuard guard(m_mutex);
        if (m_state == STATE_STOPPED)
            return;
        stopLocked();
    }
    runEvents();
}

// Ends the client's life: the object is deleted here or later in handle_close, so the caller must
// not use it afterwards.
void CRtspClient::Close()
{
    bool run = false;
    {
        Infra::CGuard guard(m_mutex);
        if (m_state != STATE_STOPPED) {
            stopLocked();
            run = true;
        }
    }
    if (run)
        runEvents();
    // Without a network pool no handle_close would follow.
    if (!NetFramework::CNetThread::IsRunning()) {
        // With no network threads the steps of handle_close are done on the spot: first no
        // callback may run any more, then the waiting sessions close, then the object goes.
        NetFramework::CNetHandler::Close();
        clearFrameProc();
        closeDeferred();
        delete this;
        return;
    }
    NetFramework::CNetHandler::Close();
}

int CRtspClient::handle_close(NetFramework::CNetHandler*)
{
    // A delivery that began before the delegate was cleared still runs on
    // the session's thread: it must not find the gate gone.
    m_deliveries.wait();
    // Sessions whose close message was still on its way are closed here, since no further message
    // will be handled.
    closeDeferred();
    delete this;
    return 0;
}

// ---------------------------------------------------------------- events

void CRtspClient::queueEvent(const Event& event)
{
    // Only queues; runEvents does the sending. A teardown makes all earlier requests pointless and
    // replaces them.
    Infra::CGuard guard(m_mutex);
    if (event.kind == EVENT_TEARDOWN)
        m_events.clear();
    m_events.push_back(event);
}

// Sends at most one event per call. The rest stays queued until an answer calls this again, which
// keeps one request on the wire at a time.
void CRtspClient::runEvents()
{
    Event event;
    {
        Infra::CGuard guard(m_mutex);
        int waitedMs = 0;
        for (;;) {
            // Without an open session the queue is left as it is.
            if (!m_sessionOpen || m_events.empty())
                return;
            // Ordinary requests wait for the previous answer by simply returning. A teardown does
            // not wait for an answer, only for a send in progress on another thread.
            if (m_events.front().kind != EVENT_TEARDOWN) {
                if (m_requestState != REQUEST_ANSWERED || m_state == STATE_STOPPED)
                    return;
                break;
            }
            // A request another thread is sending right now goes first. On
            // the thread that delivers this client's frames and events the
            // wait could only block that very delivery; elsewhere it is
            // bounded, since it holds up an application thread.
            if (m_requestState != REQUEST_OUT || deliveringHere() || waitedMs >= teardownWaitMs)
                break;
            // Woken as the sending thread marks its request sent.
            MutexLock lock{m_mutex};
            // The wait gives m_mutex up, so state and queue may have changed; the loop tests
            // everything again from the top. Only timeouts are counted, and ten of them make the
            // 1000 ms for one warning.
            if (m_requestMoved.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
                waitedMs += 100;
                if (waitedMs % 1000 == 0)
                    STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "handle_event time out \n");
            }
        }
        // Taking the event and marking the request as out happen under one lock, so two threads
        // can't both send.
        event = m_events.front();
        m_events.pop_front();
        setRequestState(REQUEST_OUT);
    }
    // Runs without m_mutex, because the session calls may take long and other threads need the
    // state meanwhile.
    execute(event);
    Infra::CGuard guard(m_mutex);
    // The answer may already have been handled.
    if (m_requestState == REQUEST_OUT)
        setRequestState(REQUEST_SENT);
}

void CRtspClient::execute(const Event& event)
{
    if (event.kind == EVENT_TEARDOWN) {
        // Declared outside the locked block on purpose: the copy goes after both locks are
        // released, so closing the session can't run into them.
        SessionPtr last;
        // A close from inside a frame callback would tear down the very session that is
        // delivering. Such a session is parked in m_closing and closed later from a message to
        // this client.
        bool defer = deliveringHere() && t_delivering.frames > 0;
        {
            Infra::CGuard sessionGuard(m_sessionMutex);
            // Deferred: this thread keeps no copy, so the close never
            // happens here whichever thread lets go last.
            if (defer && m_session)
                m_closing.push_back(std::move(m_session));
            else
                defer = false;
            last.swap(m_session);
            // With the id at 0, handle_message ignores messages that the old session has already
            // posted.
            m_sessionId = 0;
            Infra::CGuard guard(m_mutex);
            m_sessionOpen = false;
        }
        if (defer)
            Notify(GetID(), kMsgCloseSessions, 0);
        // Closed as this copy goes, or by the last call still inside it.
        return;
    }
    // A local copy, so a teardown on another thread can't end the session during the calls below.
    SessionPtr session = this->session();
    if (!session)
        return;
    switch (event.kind) {
    case EVENT_PLAY_CLOCK:
    case EVENT_PLAY_NPT:
    case EVENT_PLAY_POSITION: {
        RangeInfo range;
        if (event.kind == EVENT_PLAY_CLOCK) {
            range.kind = RangeInfo::CLOCK;
            range.clockStart = event.clockStart;
            range.clockEnd = event.clockEnd;
        } else if (event.kind == EVENT_PLAY_NPT) {
            range.kind = RangeInfo::NPT;
            range.nptStart = event.nptStart;
            range.nptEnd = event.nptEnd;
        } else {
            range.kind = RangeInfo::BYTE;
            range.byteStart = static_cast<std::uint64_t>(event.positionStart);
            range.byteEnd = static_cast<std::uint64_t>(event.positionEnd);
        }
        // The range has to be set before play, which takes no arguments of its own.
        session->setPlayRange(range, event.speed, event.flag);
        session->play();
        break;
    }
    case EVENT_PAUSE:
        session->pause();
        break;
    default:
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "event_type error event_type:%d\n", event.kind);
        break;
    }
}

void CRtspClient::closeDeferred()
{
    // The list is swapped out under the lock and the sessions close as the vector goes, after the
    // guard's block. A close with the lock held could block against calls that ask for the
    // session.
    std::vector<SessionPtr> closing;
    {
        Infra::CGuard sessionGuard(m_sessionMutex);
        closing.swap(m_closing);
    }
}

int CRtspClient::handle_message(long from, int type, long attach)
{
    // Marks this thread as delivering, but not a frame: a stop from here doesn't wait for a send,
    // yet closes the session directly.
    CDeliveryScope scope(this, false);
    if (type == kMsgCloseSessions && from == GetID()) {
        closeDeferred();
        return 0;
    }
    {
        // Messages may still arrive after a teardown or from an earlier session. Only the current
        // session's id passes, so an old failure can't stop a new start.
        Infra::CGuard sessionGuard(m_sessionMutex);
        if (from != m_sessionId || m_sessionId == 0)
            return 0;  // from a session already torn down
    }
    switch (type) {
    case Impl::MSG_RTSP_FAIL:
    case Impl::MSG_RTSP_FINISH: {
        if (type == Impl::MSG_RTSP_FAIL)
            logFailure(static_cast<int>(attach));
        else
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "MSG_RTSP_FINISH \n");
        {
            // A finished session is treated like a failed one: nothing more will be answered, so
            // the request counts as answered and the teardown can go out at once.
            Infra::CGuard guard(m_mutex);
            setRequestState(REQUEST_ANSWERED);
            m_running = false;
            m_playing = false;
            // When already stopped, the teardown has been queued before and must not be queued
            // twice.
            if (m_state != STATE_STOPPED)
                stopLocked();
        }
        // The teardown goes before the report, so a source that starts again from its callback
        // isn't stopped by the old session.
        runEvents();
        reportError(static_cast<int>(attach));
        break;
    }
    case Impl::MSG_RTSP_READY: {
        // This local flag hides the message's attach value inside this case.
        bool attach;
        {
            Infra::CGuard guard(m_mutex);
            setRequestState(REQUEST_ANSWERED);
            attach = m_state != STATE_STOPPED;
        }
        if (attach) {
            std::unique_lock<std::mutex> lock(m_frameMutex);
            attach = !m_frameProc.empty();
        }
        if (attach) {
            // The packet callback is attached before runEvents sends the play, so the first frames
            // already find it.
            if (SessionPtr s = session())
                s->attachPacketProc(CRtspClientSession::PacketProc(&CRtspClient::onPacket, this));
        }
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "MSG_RTSP_READY \n");
        runEvents();
        break;
    }
    case Impl::MSG_RTSP_PAUSE:
        {
            Infra::CGuard guard(m_mutex);
            setRequestState(REQUEST_ANSWERED);
        }
        // A play queued behind the pause, by a seek or a resume, goes out now.
        runEvents();
        break;
    case Impl::MSG_RTSP_PLAY: {
        bool iframe;
        bool strategy;
        std::int32_t value;
        {
            Infra::CGuard guard(m_mutex);
            setRequestState(REQUEST_ANSWERED);
            m_playing = true;
            // Once playing has worked, the same failure counts as new and is logged as a warning
            // again.
            m_lastFailure.clear();
            // Wishes made before playing are taken and cleared under the lock, then applied after
            // it, so each is applied once.
            iframe = m_iframePending;
            m_iframePending = false;
            strategy = m_strategyPending;
            m_strategyPending = false;
            value = m_strategy;
        }
        if (SessionPtr s = session()) {
            if (iframe)
                s->forceIFrame();
            if (strategy)
                s->setOption(10, &value, sizeof value);
        }
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "MSG_RTSP_PLAY \n");
        runEvents();
        break;
    }
    default:
        break;
    }
    return 0;
}

// One warning that names the stream and the cause; a retry that fails the
// same way logs at debug.
void CRtspClient::logFailure(int code)
{
    std::string why;
    if (SessionPtr s = session())
        why = s->impl() ? s->impl()->failureText() : std::string();
    // Without a text from the session the code stands in, so 16 reads "error 0x10".
    if (why.empty()) {
        char text[48];
        std::snprintf(text, sizeof text, "error 0x%x", static_cast<unsigned>(code));
        why = text;
    }
    std::string line;
    {
        Infra::CGuard guard(m_mutex);
        line = "rtsp session " + redactForLog(m_url) + " failed: " + why;
        if (line == m_lastFailure) {
            line.clear();
        } else {
            m_lastFailure = line;
        }
    }
    if (line.empty())
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "failed again: %s\n", why.c_str());
    else
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "%s\n", line.c_str());
}

// A failure reaches the source as an empty frame with id 0xFFFFFFFF, and the code is left in the
// last error for it to read.
void CRtspClient::reportError(int code)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "report_error, error=%d \n", code);
    {
        std::unique_lock<std::mutex> lock(m_frameMutex);
        if (m_frameProc.empty())
            return;
    }
    // The exchange succeeds only while m_firstError is still -1. If two failures race, one is
    // reported and the other finds the stored code; start sets -1 again.
    int none = -1;
    if (!m_firstError.compare_exchange_strong(none, code))
        return;  // only the first failure of a start reaches the source
    Infra::setLastError(static_cast<std::uint32_t>(code));
    StreamSvr::CMediaFrame empty;
    deliver(0xFFFFFFFFu, empty);
}

// ---------------------------------------------------------------- frames

void CRtspClient::onPacket(int mediaIndex, StreamSvr::CMediaFrame& frame)
{
    deliver(static_cast<std::uint32_t>(mediaIndex), frame);
}

// The single way to the frame callback, for media and errors alike. The callback is copied under
// m_frameMutex and called without it, so it may call back into the client.
void CRtspClient::deliver(std::uint32_t id, StreamSvr::CMediaFrame& frame)
{
    // Entered before the delegate is read: a clear that follows the read
    // finds this delivery running.
    Infra::CCallGate::CCall call(m_deliveries);
    FrameProc proc;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        if (m_frameProc.empty())
            return;
        proc = m_frameProc;
    }
    // Lets a stop made inside the callback see that it is on the delivering thread, so the close
    // is put off.
    CDeliveryScope scope(this, true);
    proc(id, frame);
}

// First empties the callback, so later deliveries return early, then waits for those that have
// already copied it.
void CRtspClient::clearFrameProc()
{
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_frameProc = FrameProc();
    }
    // Waits without m_frameMutex: a delivery that has entered the gate still needs that mutex, and
    // holding it here would block both.
    m_deliveries.wait();
}

// ---------------------------------------------------------------- settings

void CRtspClient::setUserAgent(const std::string& text)
{
    {
        // Stored for later starts and also given to a session that already exists.
        Infra::CGuard guard(m_mutex);
        m_userAgent = text;
    }
    if (SessionPtr s = session())
        s->addRequestHeader(10, "User-Agent", text.c_str());
}

void CRtspClient::setRecvBuffers(std::uint32_t udp, std::uint32_t tcp)
{
    // Read by start only, so a change takes effect with the next session.
    Infra::CGuard guard(m_mutex);
    m_udpBuffer = udp;
    m_tcpBuffer = tcp;
}

void CRtspClient::setSocketType(int type)
{
    // Also read at the next start, which fails for any value other than SOCKET_TCP or SOCKET_TLS.
    Infra::CGuard guard(m_mutex);
    m_socketType = type;
}

// Option 7 is stored for each start, while option 10 needs a playing session and is held back
// until there is one. A null value gives -1 for option 7 and -2 for option 10.
int CRtspClient::setOption(int option, const std::int32_t* value)
{
    switch (option) {
    case 7: {
        if (!value) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "input para(%p, %d) is invlid for setPacketType\n",
                              static_cast<const void*>(value), 4);
            return -1;
        }
        {
            Infra::CGuard guard(m_mutex);
            m_packetType = *value;
        }
        // Kept for the sessions of later starts as well.
        if (SessionPtr s = session())
            return s->setOption(7, value, sizeof *value) == 0 ? 0 : -1;
        return 0;
    }
    case 10: {
        if (!value) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid parameters ptr(%p), len(%d, %d)",
                              static_cast<const void*>(value), 4, 4);
            return -2;
        }
        // Fetched before m_mutex is taken, to keep the lock order.
        SessionPtr s = session();
        bool playing;
        {
            Infra::CGuard guard(m_mutex);
            playing = m_playing;
            if (!s || !playing) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "status[%d], session[%p] invalid\n", playing ? 1 : 0,
                                  static_cast<void*>(s.get()));
                // Only the latest value is kept; MSG_RTSP_PLAY hands it to the session. The caller
                // gets 0, as if it had been applied.
                m_strategy = *value;
                m_strategyPending = true;
                return 0;
            }
        }
        s->setOption(10, value, sizeof *value);
        return 0;
    }
    default:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "do not support option = %d\n", option);
        return -1;
    }
}

// False may also mean "later": with no playing session the wish is noted and carried out at the
// next MSG_RTSP_PLAY.
bool CRtspClient::forceIFrame()
{
    SessionPtr s = session();
    {
        Infra::CGuard guard(m_mutex);
        if (!s || !m_playing) {
            m_iframePending = true;
            return false;
        }
    }
    return s->forceIFrame() == 0;
}

// ---------------------------------------------------------------- play request

bool CRtspClient::updatePlay(const std::function<void(Event&)>& change, bool afterPause)
{
    // Changes the stored play request and, if the client is running, queues a copy of it. While
    // stopped or paused the change just stays in m_play, where the next start or resume picks it
    // up; the result is true in both cases.
    bool run;
    {
        Infra::CGuard guard(m_mutex);
        change(m_play);
        run = m_running;
        if (run) {
            // The pause goes in front of the play. The play then leaves only after the pause is
            // answered.
            if (afterPause) {
                Event pause;
                pause.kind = EVENT_PAUSE;
                m_events.push_back(pause);
            }
            m_events.push_back(m_play);
        }
    }
    if (run)
        runEvents();
    return true;
}

// A start and end of -1 name no position, so play goes on from where it is at the new speed. The
// speed stays in m_play and goes along with later seeks.
bool CRtspClient::setSpeed(float speed)
{
    return updatePlay(
        [speed](Event& play) {
            play.kind = EVENT_PLAY_NPT;
            play.nptStart = -1.0f;
            play.nptEnd = -1.0f;
            play.speed = speed;
            play.flag = 0;
        },
        true);
}

// Keeps the stored speed and flag; an end of -1 leaves the range open.
bool CRtspClient::setNptStart(float seconds)
{
    return updatePlay(
        [seconds](Event& play) {
            play.kind = EVENT_PLAY_NPT;
            play.nptStart = seconds;
            play.nptEnd = -1.0f;
        },
        true);
}

bool CRtspClient::setPosition(std::int64_t position)
{
    // A byte position needs no PAUSE first.
    return updatePlay(
        [position](Event& play) {
            play.kind = EVENT_PLAY_POSITION;
            play.positionStart = position;
            // The largest value serves as an open end.
            play.positionEnd = INT64_MAX;
            play.flag = 0;
        },
        false);
}

// The lambda may hold start by reference because updatePlay runs it before returning. The end
// stays a default ClockTime.
bool CRtspClient::setClockRange(const Infra::CTime& start)
{
    return updatePlay(
        [&start](Event& play) {
            play.kind = EVENT_PLAY_CLOCK;
            play.clockStart = ClockTime();
            play.clockStart.year = start.year;
            play.clockStart.month = start.month;
            play.clockStart.day = start.day;
            play.clockStart.hour = start.hour;
            play.clockStart.minute = start.minute;
            play.clockStart.second = start.second;
            play.clockEnd = ClockTime();
            play.flag = 0;
        },
        true);
}

// False when the client isn't running, so a second pause queues nothing.
bool CRtspClient::pause()
{
    {
        Infra::CGuard guard(m_mutex);
        if (!m_running)
            return false;
        // Cleared before the answer arrives: from here on seeks only edit m_play, and resume
        // becomes possible.
        m_running = false;
        // The next resume goes on from where the pause left it.
        m_play.kind = EVENT_PLAY_NPT;
        m_play.nptStart = -1.0f;
        m_play.nptEnd = -1.0f;
        m_play.flag = 0;
        Event pause;
        pause.kind = EVENT_PAUSE;
        m_events.push_back(pause);
    }
    runEvents();
    return true;
}

// Works only after a successful start that hasn't been stopped. If the pause is still unanswered,
// the play waits behind it in the queue.
bool CRtspClient::resume()
{
    {
        Infra::CGuard guard(m_mutex);
        if (m_running || m_state != STATE_STARTED)
            return false;
        m_running = true;
        // Queues the request as it stands now, including seeks made during the pause.
        m_events.push_back(m_play);
    }
    runEvents();
    return true;
}

// The speed last asked for, which the server need not have confirmed.
float CRtspClient::speed()
{
    Infra::CGuard guard(m_mutex);
    return m_play.speed;
}

// ---------------------------------------------------------------- observation

int CRtspClient::clientState()
{
    Infra::CGuard guard(m_mutex);
    return m_state;
}

// Follows the requests: false as soon as pause is called, true again with resume.
bool CRtspClient::running()
{
    Infra::CGuard guard(m_mutex);
    return m_running;
}

// Follows the answers: true from MSG_RTSP_PLAY until a stop, a failure or a new start. A pause
// leaves it true.
bool CRtspClient::playing()
{
    Infra::CGuard guard(m_mutex);
    return m_playing;
}

int CRtspClient::requestState()
{
    Infra::CGuard guard(m_mutex);
    return m_requestState;
}

int CRtspClient::transport()
{
    Infra::CGuard guard(m_mutex);
    return m_transport;
}

// 0 when there is no session, which handle_message also relies on.
long CRtspClient::sessionHandlerId()
{
    Infra::CGuard sessionGuard(m_sessionMutex);
    return m_sessionId;
}

bool CRtspClient::hasSession()
{
    // False as soon as a teardown has taken the session, even if its close is still put off.
    return session() != nullptr;
}

}  // namespace StreamApp
}  // namespace Orvane
