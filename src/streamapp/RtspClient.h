// The RTSP client a stream source owns: it keeps the URL, credentials,
// transport and play request, runs one session at a time through the session
// facade, turns the source's play, pause, seek, speed and stop into a queue
// of requests sent one at a time as the device answers, hears the session's
// posted events as a reactor handler, and hands every frame (and one empty
// frame for a failure or the end) to the source's frame delegate.
#ifndef ORVANE_STREAMAPP_RTSPCLIENT_H
#define ORVANE_STREAMAPP_RTSPCLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infra/CallGate.h"
#include "infra/Function.h"
#include "infra/Mutex.h"
#include "infra/Time.h"
#include "netframework/NetHandler.h"
#include "streamapp/RtspInfo.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamApp {

class CRtspClientSession;

class CRtspClient : public NetFramework::CNetHandler
{
public:
    // (media index, frame); the empty frame of a failure comes with 0xFFFFFFFF.
    typedef Infra::TFunction2<void, std::uint32_t, StreamSvr::CMediaFrame&> FrameProc;

    enum { TRANS_UDP = 0, TRANS_TCP = 1, TRANS_MULTICAST = 2, TRANS_UNSET = 3 };
    enum { STATE_NEW = 0, STATE_STARTED = 1, STATE_STOPPED = 2 };
    // 0 a request is out, 1 sent, 2 answered (the next event may go).
    enum { REQUEST_OUT = 0, REQUEST_SENT = 1, REQUEST_ANSWERED = 2 };
    enum { SOCKET_TCP = 1, SOCKET_TLS = 3 };
    enum
    {
        EVENT_PLAY_CLOCK = 0,     // PLAY from a calendar time
        EVENT_PLAY_NPT = 1,       // PLAY from a time offset (-1: no Range)
        EVENT_PLAY_POSITION = 2,  // PLAY from a byte position
        EVENT_PAUSE = 3,
        EVENT_TEARDOWN = 4        // TEARDOWN and close; empties the queue
    };

    struct Event
    {
        int kind = EVENT_PLAY_NPT;
        float nptStart = -1.0f;
        float nptEnd = -1.0f;
        std::int64_t positionStart = 0;
        std::int64_t positionEnd = INT64_MAX;  // open
        ClockTime clockStart;
        ClockTime clockEnd;                     // all 0: open
        float speed = 1.0f;
        std::uint8_t flag = 0;
    };

    // The TEARDOWN waits at most this long for a request being sent by
    // another thread.
    static constexpr int teardownWaitMs = 30000;

    // Closed (Close) by its owner, deleted by the reactor after that.
    explicit CRtspClient(const FrameProc& proc);

    // Starts a session of the transport ("RtpOverRtsp", "MultiCast", any
    // other text UDP) and queues the play request. False when a session
    // exists or it cannot be made or started.
    bool start(const std::string& url, const std::string& user, const std::string& password,
               const std::string& transType);
    // TEARDOWN (after a request another thread is sending) and close.
    void stop_session();

    // Sent as "User-Agent" on every request, from now on.
    void setUserAgent(const std::string& text);
    void setRecvBuffers(std::uint32_t udp, std::uint32_t tcp);
    void setSocketType(int type);
    // 7 packet type (kept for later sessions too), 10 buffer strategy (kept
    // for the PLAY answer while not playing); value points at a 32-bit
    // integer. 0 or negative.
    int setOption(int option, const std::int32_t* value);
    // Sent now while playing, else when the PLAY answer arrives (false).
    bool forceIFrame();

    // The play request; while running, the request goes out (speed, time
    // offset and calendar time after a PAUSE). Otherwise it is kept for the
    // next start or resume.
    bool setSpeed(float speed);
    bool setNptStart(float seconds);
    bool setPosition(std::int64_t position);
    bool setClockRange(const Infra::CTime& start);
    // PAUSE; false when not running.
    bool pause();
    // PLAY with the kept request; false unless started and paused.
    bool resume();

    float speed();
    // The first failure since the last start, -1 while none.
    int firstError() const { return m_firstError.load(); }

    // No frame reaches the delegate once this returns; a delivery in progress
    // on another thread is waited for (one on the calling thread is not).
    void clearFrameProc();

    // Observation.
    int clientState();
    bool running();
    bool playing();
    int requestState();
    int transport();
    bool hasSession();
    // The handler id of the running session (0 when none).
    long sessionHandlerId();

    void Close() override;
    int handle_message(long from, int type, long attach) override;
    int handle_close(NetFramework::CNetHandler* handler) override;

private:
    ~CRtspClient() override;

    // Adds an event (a TEARDOWN empties the queue first).
    void queueEvent(const Event& event);
    // Sends the first queued event when the last request was answered.
    void runEvents();
    void execute(const Event& event);
    // Changes the kept play request; while running it is queued (after a
    // PAUSE with afterPause) and sent in turn. True.
    bool updatePlay(const std::function<void(Event&)>& change, bool afterPause);
    void stopLocked();
    // Under m_mutex; wakes a TEARDOWN waiting for a request being sent.
    void setRequestState(int state);
    void reportError(int code);
    void closeDeferred();
    void onPacket(int mediaIndex, StreamSvr::CMediaFrame& frame);
    void deliver(std::uint32_t id, StreamSvr::CMediaFrame& frame);
    bool deliveringHere() const;

    // Frame gate: the delegate (under m_frameMutex) and the deliveries in
    // progress.
    std::mutex m_frameMutex;
    FrameProc m_frameProc;
    Infra::CCallGate m_deliveries;

    typedef std::shared_ptr<CRtspClientSession> SessionPtr;
    // The running session, copied out under m_sessionMutex for every call
    // into it and never used under that lock: the session is closed when
    // the last copy goes (a TEARDOWN on the thread delivering the
    // session's frames never waits for another user).
    SessionPtr session();
    void logFailure(int code);
    Infra::CMutex m_sessionMutex;
    SessionPtr m_session;
    // Sessions torn down from inside their own frame callback: closed on
    // another network thread (a posted message, or handle_close), never
    // inside the receive path that is delivering.
    std::vector<SessionPtr> m_closing;
    long m_sessionId;  // its handler id: events from others are stale

    // The rest, under m_mutex (never held while sending or sleeping).
    Infra::CMutex m_mutex;
    std::string m_url;
    std::string m_user;
    std::string m_password;
    int m_transport;
    bool m_sessionOpen;  // m_session is set (read by the event step)
    std::deque<Event> m_events;
    Event m_play;
    int m_state;
    bool m_running;
    bool m_playing;
    bool m_iframePending;
    int m_requestState;
    std::condition_variable_any m_requestMoved;
    std::atomic<int> m_firstError;
    std::uint32_t m_udpBuffer;
    std::uint32_t m_tcpBuffer;
    bool m_strategyPending;
    std::int32_t m_strategy;
    std::string m_userAgent;
    int m_socketType;
    std::int32_t m_packetType;  // -1: the session decides
    // The last failure logged as a warning: the same one again (each retry
    // of a stream the device keeps refusing) is logged at debug.
    std::string m_lastFailure;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
