#ifndef LUMA_TESTS_SUPPORT_RTSPSESSIONTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_RTSPSESSIONTESTSUPPORT_H

// Helpers of the RTSP session tests: the owner that receives a session's
// posted events, a capture of the media-library log, the network pool, and
// SDP texts.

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

// Every media-library line (all levels) while alive; the console stays quiet.
class StreamLogCapture
{
public:
    StreamLogCapture()
    {
        Orvane::StreamSvr::CStreamLog* log = Orvane::StreamSvr::CStreamLog::instance();
        log->setDefaultLevel(0);
        log->setConsole(false);
        log->setCallback(Orvane::StreamSvr::StreamLogProc(&StreamLogCapture::onLine, this));
    }
    ~StreamLogCapture()
    {
        Orvane::StreamSvr::CStreamLog* log = Orvane::StreamSvr::CStreamLog::instance();
        log->setCallback(Orvane::StreamSvr::StreamLogProc());
        log->setDefaultLevel(4);
        log->setConsole(true);
    }
    std::string text()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_text;
    }
    bool contains(const std::string& part)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_text.find(part) != std::string::npos;
    }
    bool waitFor(const std::string& part, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return m_text.find(part) != std::string::npos; });
    }
    int occurrences(const std::string& part)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        int n = 0;
        for (std::size_t at = m_text.find(part); at != std::string::npos; at = m_text.find(part, at + 1))
            ++n;
        return n;
    }

private:
    void onLine(const char* line)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_text += line;
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_text;
};

template <class Pred>
bool waitUntil(Pred pred, int ms)
{
    for (int i = 0; i < ms; i += 5) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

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

// A loopback listener that never accepts, its backlog filled, so that a
// connect to it stays pending (until the connect time-out).
struct FullListener
{
    int listener = -1;
    std::vector<int> fillers;
    int port = 0;
    FullListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 8; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~FullListener()
    {
        for (int c : fillers)
            ::close(c);
        ::close(listener);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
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
