// The RTSP client session against VLC's RTSP server (run as an unprivileged
// user, UDP only): its Public lacks OPTIONS, so keep-alive goes as
// GET_PARAMETER; the media arrives as own frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/NetTestSupport.h"
#include "support/RtspSessionTestSupport.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SessionTest::EventOwner;

namespace {

typedef CRtspClientSessionImpl Impl;

bool runOk(const std::string& cmd)
{
    return std::system(cmd.c_str()) == 0;
}

// Whether the server describes the stream: VLC accepts connections before
// its stream is set up, and answers a DESCRIBE with 500 until then.
bool describes(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string request = "DESCRIBE rtsp://127.0.0.1:" + std::to_string(port) +
                              "/live RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            pollfd p{fd, POLLIN, 0};
            char buf[64];
            ssize_t n;
            if (::poll(&p, 1, 2000) == 1 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                answer.assign(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer.compare(0, 12, "RTSP/1.0 200") == 0;
}

struct Texts
{
    std::mutex mutex;
    std::vector<std::string> all;
    void onText(const char* t)
    {
        std::lock_guard<std::mutex> g(mutex);
        all.push_back(t);
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> g(mutex);
        return all;
    }
};

struct Frames
{
    std::mutex mutex;
    int counts[8] = {};
    void onFrame(int index, StreamSvr::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (index >= 0 && index < 8 && frame.size() >= 32 && std::memcmp(frame.getBuffer(), "OVAV", 4) == 0)
            ++counts[index];
    }
    int of(int index)
    {
        std::lock_guard<std::mutex> g(mutex);
        return counts[index];
    }
};

// cvlc as "nobody" serving a clip over RTSP; the process group ends with it.
class Vlc
{
public:
    ~Vlc()
    {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM);
            for (int i = 0; i < 200 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                ::usleep(10000);
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_dir.empty())
            runOk("rm -rf " + m_dir);
    }
    bool start(std::string* why)
    {
        char tmpl[] = "/tmp/luma-vlc-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            *why = "mkdtemp failed";
            return false;
        }
        m_dir = tmpl;
        std::string clip = m_dir + "/clip.ts";
        if (!runOk("chmod 755 " + m_dir + " && ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -f "
                   "lavfi -i sine=frequency=440 -t 20 -c:v libx264 -g 25 -c:a aac -f mpegts " +
                   clip + " && chmod 644 " + clip)) {
            *why = "ffmpeg could not make the clip";
            return false;
        }
        port = LumaTest::freePort();
        std::string sout = "#rtp{sdp=rtsp://127.0.0.1:" + std::to_string(port) + "/live}";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execlp("runuser", "runuser", "-u", "nobody", "--", "cvlc", "-q", "--loop", clip.c_str(), "--sout",
                     sout.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (LumaTest::waitUntil([&] { return describes(port); }, 30000))
            return true;
        *why = "VLC did not describe its stream within 30 s";
        return false;
    }
    int port = 0;

private:
    pid_t m_pid = -1;
    std::string m_dir;
};

}  // namespace

TEST(RtspSessionVlc, UdpPlayWithGetParameterKeepAlive)
{
    if (!runOk("command -v cvlc >/dev/null && command -v runuser >/dev/null && command -v ffmpeg >/dev/null"))
        GTEST_SKIP() << "cvlc / runuser / ffmpeg not installed (scripts/test.sh installs vlc-bin and vlc-plugin-base)";
    SessionTest::NetPool pool;
    ASSERT_TRUE(pool.ok);
    StreamSvr::initStreamSvrParseCreaterComponent();
    Vlc vlc;
    std::string why;
    ASSERT_TRUE(vlc.start(&why)) << why;

    EventOwner* owner = EventOwner::make();
    CRtspClientSession* session = CRtspClientSession::create(CRtspClientSession::RtpOverUdp);
    std::int32_t interval = 2000000;  // 2 s: a keep-alive every second
    ASSERT_EQ(session->setOption(2, &interval, 4), 0);
    RangeInfo live;
    live.nptStart = -1.0;
    session->setPlayRange(live, 1.0f, 0);
    Texts texts;
    std::string url = "rtsp://127.0.0.1:" + std::to_string(vlc.port) + "/live";
    ASSERT_EQ(session->init(url.c_str(), owner->GetID(), -1, CRtspClientSession::MessageProc(&Texts::onText, &texts)),
              0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, 10000));
    Frames frames;
    ASSERT_EQ(session->attachPacketProc(CRtspClientSession::PacketProc(&Frames::onFrame, &frames)), 0);
    ASSERT_EQ(session->play(), 0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, 10000));
    EXPECT_TRUE(SessionTest::waitUntil([&] { return frames.of(0) >= 50; }, 10000)) << frames.of(0);
    // Two keep-alives and their answers (one a second).
    auto count = [&](const char* start) {
        int n = 0;
        for (const std::string& t : texts.copy())
            n += t.compare(0, std::strlen(start), start) == 0;
        return n;
    };
    EXPECT_TRUE(LumaTest::waitUntil([&] { return count("GET_PARAMETER ") >= 2 && count("RTSP/1.0 200 OK") >= 6; },
                                    10000));
    EXPECT_EQ(session->impl()->aliveMethod(), 9);
    int getParameters = 0, options = 0, answered = 0;
    for (const std::string& t : texts.copy()) {
        if (t.compare(0, 14, "GET_PARAMETER ") == 0)
            ++getParameters;
        if (t.compare(0, 8, "OPTIONS ") == 0)
            ++options;
        if (t.compare(0, 15, "RTSP/1.0 200 OK") == 0)
            ++answered;
    }
    EXPECT_GE(getParameters, 2);
    EXPECT_EQ(options, 1);
    EXPECT_GE(answered, 5 + getParameters - 1);
    EXPECT_GT(frames.of(1), 20);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
    session->close();
    owner->release();
}
