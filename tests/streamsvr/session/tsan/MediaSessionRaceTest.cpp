// stopMedia against the data paths on other threads: packets and RTCP
// arriving on the network thread, frames from the data source's thread, end
// of stream reports from the source's events and the RTCP timer, with the
// channel destroyed right after the stop (as the RTSP session does).
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/MediaSessionFakes.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportChannelInterleave.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

struct Pool
{
    Pool() { EXPECT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false)); }
    ~Pool() { NetFramework::CNetThread::DestroyThreadPool(); }
};

struct Counter
{
    void on(int, CMediaFrame&) { ++n; }
    std::atomic<int> n{0};
};

// The far end: writes '$' RTP on channel 0 and RTCP SRs on channel 1, and
// reads whatever the session sends, noting receiver reports.
struct Peer
{
    explicit Peer(int fd) : fd(fd)
    {
        writer = std::thread([this] {
            Bytes sr = interleaved(rtcpCompound({200, 202}), 1);
            for (std::uint16_t seq = 0; !done.load(); ++seq) {
                Bytes rtp = interleaved(rtpPacket(seq, 0x42, 200), 0);
                if (::send(this->fd, rtp.data(), rtp.size(), MSG_NOSIGNAL) < 0)
                    break;
                if (seq % 16 == 0 && ::send(this->fd, sr.data(), sr.size(), MSG_NOSIGNAL) < 0)
                    break;
                if (seq % 64 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        reader = std::thread([this] {
            std::uint8_t buf[65536];
            while (!done.load()) {
                struct pollfd p = {this->fd, POLLIN, 0};
                if (::poll(&p, 1, 10) != 1)
                    continue;
                ssize_t n = ::recv(this->fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                for (ssize_t i = 0; i + 5 < n; ++i)
                    if (buf[i] == '$' && buf[i + 1] == 1 && buf[i + 5] == 201)
                        ++reports;
            }
        });
    }
    ~Peer()
    {
        done = true;
        writer.join();
        reader.join();
        ::close(fd);
    }
    int fd;
    std::atomic<bool> done{false};
    std::atomic<int> reports{0};
    std::thread writer, reader;
};

// One session: receive media 0 and send media 1 on an interleaved channel;
// stopMedia once untilStop says so, while every path keeps running.
void runOnce(const std::function<bool(Peer&)>& untilStop, int iteration)
{
    FakeSourceMaker maker;
    FakeObserver observer;
    Counter received;
    int pair[2];
    ASSERT_TRUE(NetTest::tcpPair(pair));
    Peer peer(pair[1]);

    NetFramework::CSockStream* s = new NetFramework::CSockStream;
    s->Attach(pair[0]);
    CTransportChannelInterleave* channel = CTransportChannelInterleave::create();
    ASSERT_EQ(0, channel->setInterleaveChannelSock(Memory::TSharedPtr<NetFramework::CSock>(s), 1));
    for (int c = 0; c < 4; ++c)
        channel->addInterleaveChannel(c);
    CMediaSession* session = CMediaSession::create(&observer);
    ASSERT_EQ(0, session->init(channel, nullptr));
    MediaDataAttr attr;
    attr.attr = mediaDataIn | mediaDataOut;
    attr.src_type = mediaSourceLive;
    std::string id = "race:" + std::to_string(iteration);
    attr.sourceId = id.c_str();
    ASSERT_EQ(0, session->initData(attr));
    MediaConfigResult r;
    MediaConfigInfo c0 = mediaConfig(0, mediaDirectionReceive);
    ASSERT_EQ(0, session->configMedia(c0, r));
    MediaTrackInfo t = MediaTrackInfo();
    t.ssrc = 0x1234;
    maker.source->setTrack(1, t);
    MediaConfigInfo c1 = mediaConfig(1, mediaDirectionSend);
    ASSERT_EQ(0, session->configMedia(c1, r));
    ASSERT_EQ(0, session->attachDataProc(packetRtp, CMediaSession::DataProc(&Counter::on, &received)));
    ASSERT_EQ(0, channel->setStreamSeparator(new CRtspSeparator, 1));
    MediaPlayInfo play;
    MediaPlayResponseInfo out;
    ASSERT_EQ(0, session->playMedia(play, out));
    std::atomic<int> streamed{0};
    struct Tap
    {
        std::atomic<int>* n;
        void on(int, CMediaFrame&) { ++*n; }
    } tap = {&streamed};
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc(&Tap::on, &tap)));

    FakeDataSource* source = maker.source;
    std::atomic<bool> stopThreads{false};
    std::thread frames([&] {
        for (int i = 0; !stopThreads.load(); ++i) {
            CMediaFrame f = typedFrame(interleaved(rtpPacket(static_cast<std::uint16_t>(i), 0x1234, 300), 2),
                                       i % 25 == 0 ? 'I' : 'P');
            source->deliver(1, f);
            // Statistics read from another thread than the sender's.
            std::uint64_t bytes = 0;
            std::uint32_t type = 0;
            session->getSendStatistics(&type, &bytes, 0);
        }
    });
    std::thread events([&] {
        while (!stopThreads.load()) {
            source->raise(11);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    // Both paths must have carried something before the stop: on a loaded
    // machine the first packet can come after the planned stop time.
    auto latest = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!untilStop(peer) || received.n.load() == 0 || streamed.load() == 0) &&
           std::chrono::steady_clock::now() < latest)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MediaStopInfo all;
    EXPECT_EQ(0, session->stopMedia(all));
    // The session forgot the channel: it may go while frames still come.
    CTransportChannelInterleave::destroy(channel);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopThreads = true;
    frames.join();
    events.join();
    session->destroy();
    EXPECT_GT(received.n.load(), 0);
    EXPECT_GT(streamed.load(), 0);
}

}  // namespace

TEST(MediaSessionRace, StopMediaWhilePacketsFramesAndReportsRun)
{
    Pool pool;
    std::mt19937 rng(24);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + rng() % 80);
        runOnce([&](Peer&) { return std::chrono::steady_clock::now() >= stopAt; }, i);
    }
}

TEST(MediaSessionRace, StopMediaAfterTheTimersFirstReports)
{
    Pool pool;
    // The session timer's first round comes 4 to 5 s after PLAY: by 5.2 s it
    // has run on the timer's thread beside every other path.
    auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(5200);
    runOnce([&](Peer&) { return std::chrono::steady_clock::now() >= stopAt; }, 100);
}
