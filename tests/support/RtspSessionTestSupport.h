#ifndef LUMA_TESTS_SUPPORT_RTSPSESSIONTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_RTSPSESSIONTESTSUPPORT_H

// Helpers of the RTSP session tests: the owner that receives a session's
// posted events, the network pool, a listener that never accepts, and SDP
// texts (and, for them, the media-library log capture and waitUntil).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"
#include "streamsvr/format/StreamLog.h"
#include "support/CommonTestSupport.h"
#include "support/NetTestSupport.h"
#include "support/StreamLogCapture.h"

namespace SessionTest {

// Stands for the RTSP client: records every event a session posts.
class EventOwner : public Orvane::NetFramework::CNetHandler
{
public:
    static EventOwner* make() { return new EventOwner(); }
    // Closes the handler; the reactor deletes it.
    void release() { Close(); }

    int handle_message(long, int type, long attach) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.emplace_back(type, static_cast<std::uint32_t>(attach));
        m_cv.notify_all();
        return 0;
    }
    int handle_close(Orvane::NetFramework::CNetHandler*) override
    {
        delete this;
        return 0;
    }

    // Waits for the n-th event of type; its code through code.
    bool waitFor(int type, int ms, std::uint32_t* code = nullptr, int n = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool ok = m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return countLocked(type) >= n; });
        if (ok && code) {
            int seen = 0;
            for (auto& e : m_events)
                if (e.first == type && ++seen == n)
                    *code = e.second;
        }
        return ok;
    }
    int count(int type)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return countLocked(type);
    }
    std::vector<std::pair<int, std::uint32_t>> events()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_events;
    }

private:
    EventOwner() = default;
    int countLocked(int type) const
    {
        int n = 0;
        for (auto& e : m_events)
            if (e.first == type)
                ++n;
        return n;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<int, std::uint32_t>> m_events;
};

using LumaTest::waitUntil;

// A live play of url on a new session of that transport, its frames to
// proc, with the receive buffers a live play asks for (a burst of datagrams
// must not overrun the socket). ok tells whether init, the ready event, the
// attach, play and the play event all came within waitMs each. Null when no
// session could be made; the caller closes it.
inline Orvane::StreamApp::CRtspClientSession* playLive(int trans, const std::string& url, EventOwner* owner,
                                                      const Orvane::StreamApp::CRtspClientSession::PacketProc& proc,
                                                      int waitMs, bool& ok)
{
    using Orvane::StreamApp::CRtspClientSession;
    using Orvane::StreamApp::CRtspClientSessionImpl;
    ok = false;
    CRtspClientSession* session = CRtspClientSession::create(trans);
    if (!session)
        return nullptr;
    std::uint32_t buffers[2] = {4u << 20, 1u << 20};
    Orvane::StreamApp::RangeInfo live;
    live.nptStart = -1.0;
    session->setPlayRange(live, 1.0f, 0);
    ok = session->setOption(5, buffers, sizeof buffers) == 0 && session->init(url.c_str(), owner->GetID()) == 0 &&
         owner->waitFor(CRtspClientSessionImpl::MSG_RTSP_READY, waitMs) && session->attachPacketProc(proc) == 0 &&
         session->play() == 0 && owner->waitFor(CRtspClientSessionImpl::MSG_RTSP_PLAY, waitMs);
    return session;
}

// The network pool of one test.
struct NetPool
{
    NetPool() { ok = Orvane::NetFramework::CNetThread::CreateThreadPool(4, false) >= 0; }
    ~NetPool() { Orvane::NetFramework::CNetThread::DestroyThreadPool(); }
    bool ok = false;
};

// A listener whose connects stay pending, with the RTSP URL on it.
struct FullListener : LumaTest::FullListener
{
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/live"; }
};

// One H.264 video track (and an AAC track with withAudio), controls
// "trackID=<n>" (first: base), no direction attribute unless given.
inline std::string sdp(bool withAudio = false, int firstTrackId = 0, const std::string& direction = std::string(),
                       const std::string& extraSession = std::string())
{
    std::string s = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n" + extraSession;
    s += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
    if (!direction.empty())
        s += "a=" + direction + "\r\n";
    s += "a=control:trackID=" + std::to_string(firstTrackId) + "\r\n";
    if (withAudio) {
        s += "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/1\r\n"
             "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
             "indexdeltalength=3;config=1188\r\n";
        if (!direction.empty())
            s += "a=" + direction + "\r\n";
        s += "a=control:trackID=" + std::to_string(firstTrackId + 1) + "\r\n";
    }
    return s;
}

} // namespace SessionTest

#endif
