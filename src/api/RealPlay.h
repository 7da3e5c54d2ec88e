#ifndef ORVANE_API_REALPLAY_H
#define ORVANE_API_REALPLAY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <json/value.h>

#include "api/CallbackGate.h"
#include "api/VideoHelp.h"
#include "component/ComPtr.h"
#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "lumastrel/Lumastrel.h"
#include "streamapp/StreamSource.h"

// One live stream of one device channel, from a live stream source to the
// application's data callback (on the source's network thread). A lost
// stream becomes the login's disconnect notice and a reconnect loop that
// tries every second; the first frame after it the reconnect notice.
//
// Threads: start and stop run blocking on the application's thread, and
// non-blocking (never waiting for the start/stop lock) on the reconnect
// thread, in the frame sink and inside any application callback. At most one reconnect thread runs; it is
// joined before another starts and by the destructor.
//
// The application's data callback and the login's notices pass through one
// gate: a blocking stop closes it first (frames still in flight are
// dropped, not delivered), and returns once no callback runs on another
// thread; from inside its own callback it does not wait for itself. Inside
// any other application callback it waits for nothing: the source's stop
// (which waits for this play's frame sink on its thread) goes to the
// teardown thread, so callbacks of two plays stopping each other both return.
class CRealPlay : public CVideoHelp
{
public:
    // Never fails: without a source every operation answers false/0.
    CRealPlay(CLogin* login, std::uint32_t channel, QVIX_DataCallBack dataProc, QVIX_USER user,
              std::uint32_t stream, const Orvane::Component::ServerInfo& serverInfo,
              const char* classId, std::uint32_t port);

    static CRealPlay* fromHandle(QVIX_HANDLE handle)
    {
        return static_cast<CRealPlay*>(CVideoHelp::fromHandle(handle));
    }

    // False for the null value and without a source.
    bool setOptions(Json::Value options);
    // A blocking start opens the gate (0 once retired).
    int start(bool blocking);
    int stop(bool blocking);
    // The opener's start: one that fails is reported as a lost stream (the
    // disconnect notice from the reconnect thread, then its retries once a
    // second while the stream is wanted).
    int open();
    // The login went: no callback from now on and no start; does not wait.
    void retire();
    void setUser(QVIX_USER user) { m_user.store(user); }

    // The frame sink given to the source.
    void onMediaFrame(Orvane::Stream::CMediaFrame& frame);

    bool hasSource() const { return static_cast<bool>(m_streamPtr); }
    bool reconnecting() const { return m_reconnectRunning.load(); }

    // The error code of a source that refused the credentials.
    enum : int { errorAuthorization = 0x10090191 };

protected:
    // Stops, waits for a frame sink still running and the reconnect thread.
    ~CRealPlay() override;

private:
    Orvane::Stream::IStreamSource::FrameProc frameProc();
    // reportLoss: the thread sends the disconnect notice first.
    void startReconnect(bool reportLoss = false);
    bool enterStartStop(bool blocking);
    void leaveStartStop();
    void reconnectLoop();
    // Nobody wants the stream any more: a reconnect loop ends at once.
    void unwant();
    // The source's stop of a stop made inside another object's callback.
    void stopSourceLater();

    const QVIX_DataCallBack m_dataProc;
    std::atomic<QVIX_USER> m_user;
    Orvane::Component::CServerInfoCopy m_serverInfo;
    Orvane::Component::TComPtr<Orvane::Stream::IStreamSource> m_streamPtr;
    std::atomic<std::uint32_t> m_connected;
    std::atomic<bool> m_stopped;
    std::atomic<bool> m_playWanted;
    // Frame sinks running (sinks of several sessions may overlap).
    Orvane::Infra::CCallGate m_sinkCalls;
    // Serialises start and stop; a stop that cannot wait for it (inside an
    // application callback) leaves m_stopPending to its holder.
    Orvane::Infra::CMutex m_mutex;
    std::atomic<bool> m_stopPending;
    CCallbackGate m_gate;

    // Reconnect thread: running while its loop has not decided to end; a
    // loss seen meanwhile sets m_lossAgain so the loop goes on.
    std::mutex m_threadLock;
    std::thread m_reconnectThread;
    std::condition_variable m_reconnectWake;  // the pause between tries ends early
    std::atomic<bool> m_reconnectRunning;
    bool m_lossAgain;  // under m_threadLock
};

#endif
