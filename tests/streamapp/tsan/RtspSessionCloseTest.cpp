// RTSP sessions (interleaved and UDP) closed from another thread while
// answers, device requests and media arrive on the network threads: no frame
// reaches the procedure once close returned, and every session deletes
// itself.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "support/RtspSessionTestSupport.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SessionTest::EventOwner;

namespace {

typedef CRtspClientSessionImpl Impl;

struct Sink
{
    std::atomic<int> frames{0};
    // Set once close returned: a frame after it is late.
    std::atomic<bool> closed{false};
    std::atomic<int> late{0};
    void onFrame(int, StreamSvr::CMediaFrame& frame)
    {
        if (closed)
            ++late;
        else if (frame.size() > 0)
            ++frames;
    }
};

// Interleaved, and UDP (datagram transports beside the RTSP connection's).
class RtspSessionClose : public ::testing::TestWithParam<int>
{
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Transports, RtspSessionClose,
                         ::testing::Values(CRtspClientSession::RtpOverRtsp, CRtspClientSession::RtpOverUdp));

TEST_P(RtspSessionClose, ClosedFromAnotherThreadWhileAnswersAndMediaArrive)
{
    SessionTest::StreamLogCapture log;
    SessionTest::NetPool pool;
    ASSERT_TRUE(pool.ok);
    StreamSvr::initStreamSvrParseCreaterComponent();
    RtspSim::Server sim;
    sim.setSdp("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=t\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
               "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
               "a=control:trackID=0\r\n");
    RtspSim::Stream stream = RtspSim::Stream::fromRtpHex(
        std::string(LUMA_SOURCE_DIR) + "/tests/streamsvr/format/fixtures/e2e_h264.rtp.hex", 90000, true);
    // Paced tighter than real time: many packets meet the close.
    for (std::int64_t& gap : stream.gapsUs)
        gap /= 8;
    sim.setStream(0, stream);
    sim.setSessionTimeout(1);
    ASSERT_TRUE(sim.start());

    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
        while (pushing) {
            sim.sendRequest("GET_PARAMETER", {}, "OffLine:UserCode:7");
            sim.sendRequest("OPTIONS");
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    std::mt19937 random(7);
    const int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        EventOwner* owner = EventOwner::make();
        Sink sink;
        CRtspClientSession* session = CRtspClientSession::create(GetParam());
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
        // Every third round closes while the session is still being set up;
        // every fourth closes as soon as PLAY is answered, as the first
        // packets arrive; the others once frames flow.
        if (round % 3 != 0) {
            EXPECT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, 10000)) << round;
            session->attachPacketProc(CRtspClientSession::PacketProc(&Sink::onFrame, &sink));
            session->play();
            bool playing = owner->waitFor(Impl::MSG_RTSP_PLAY, 10000);
            EXPECT_TRUE(playing) << round;
            // The first frame follows the PLAY answer by a few milliseconds
            // on an idle machine; a loaded one may take far longer.
            if (playing && round % 4 != 0) {
                EXPECT_TRUE(SessionTest::waitUntil([&] { return sink.frames.load() > 0; }, 10000)) << round;
            }
        }
        if (round % 4 != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        // The close comes from a thread of its own.
        std::thread closer([session] { session->close(); });
        closer.join();
        sink.closed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(sink.late.load(), 0) << round;
        owner->release();
    }
    pushing = false;
    pusher.join();
    EXPECT_TRUE(SessionTest::waitUntil(
        [&] { return log.occurrences("Rtsp client session closed!") == rounds; }, 10000))
        << log.occurrences("Rtsp client session closed!");
}
