// A device that sends broken RTP packets inside runs of fragmented NAL units
// (over the RTSP connection and over UDP), or a frame past the receiver's
// packet limit: every NAL unit of every frame the session delivers is one the
// device sent, whole.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/ObjDriver.h"
#include "support/FuStreamSupport.h"
#include "support/RtspSessionTestSupport.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using LumaTest::Breakage;
using SessionTest::EventOwner;

namespace {

typedef CRtspClientSessionImpl Impl;
const int kWait = 8000;

std::string videoSdp(bool h265)
{
    return std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=broken\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 ") +
           (h265 ? "H265" : "H264") + "/90000\r\na=control:trackID=0\r\n";
}

struct Payloads
{
    std::mutex mutex;
    std::vector<FormatTest::Bytes> frames;
    void onFrame(int, StreamSvr::CMediaFrame& frame)
    {
        FormatTest::OwnFrame own = FormatTest::readOwnFrame(FormatTest::bytesOf(frame), false);
        std::lock_guard<std::mutex> g(mutex);
        frames.push_back(own.ok ? own.payload : FormatTest::Bytes());
    }
    std::vector<FormatTest::Bytes> copy()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames;
    }
};

struct Outcome
{
    int frames = 0;
    int foreign = 0;  // units not sent, or frames that were not own frames
    bool lastArrived = false;
};

class RtspSessionBrokenRtp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pool.ok);
        StreamSvr::initStreamSvrParseCreaterComponent();
    }

    // Plays the packets from the test device and reads what arrives until the
    // stream's last frame came (or the wait ran out).
    Outcome play(const LumaTest::FuStream& s, const std::vector<LumaTest::RtpBytes>& packets, bool h265, int trans,
                 std::int64_t gapUs)
    {
        Outcome out;
        RtspSim::Server sim;
        sim.setSdp(videoSdp(h265));
        RtspSim::Stream stream;
        for (const LumaTest::RtpBytes& p : packets) {
            stream.packets.emplace_back(p.begin(), p.end());
            stream.gapsUs.push_back(gapUs);
        }
        sim.setStream(0, stream);
        EXPECT_TRUE(sim.start());
        EventOwner* owner = EventOwner::make();
        Payloads got;
        CRtspClientSession* session = CRtspClientSession::create(trans);
        EXPECT_NE(session, nullptr);
        if (!session)
            return out;
        // The receive buffers a live play asks for: a burst of datagrams
        // must not overrun the socket.
        std::uint32_t buffers[2] = {4u << 20, 1u << 20};
        EXPECT_EQ(session->setOption(5, buffers, sizeof buffers), 0);
        RangeInfo live;
        live.nptStart = -1.0;
        session->setPlayRange(live, 1.0f, 0);
        EXPECT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
        EXPECT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait));
        EXPECT_EQ(session->attachPacketProc(CRtspClientSession::PacketProc(&Payloads::onFrame, &got)), 0);
        EXPECT_EQ(session->play(), 0);
        EXPECT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait));
        // The last frame ends with the stream's last packet, intact in every case.
        const LumaTest::RtpBytes& last = s.packets.back();
        LumaTest::RtpBytes lastUnit(last.begin() + 12, last.end());
        out.lastArrived = SessionTest::waitUntil(
            [&] {
                std::vector<FormatTest::Bytes> f = got.copy();
                if (f.empty())
                    return false;
                std::vector<LumaTest::RtpBytes> units = LumaTest::annexBUnits(f.back().data(), f.back().size());
                return !units.empty() && units.back() == lastUnit;
            },
            kWait);
        session->close();
        owner->release();
        for (const FormatTest::Bytes& f : got.copy()) {
            ++out.frames;
            out.foreign += f.empty() ? 1 : LumaTest::foreignUnits(s, f.data(), f.size());
        }
        return out;
    }

    SessionTest::StreamLogCapture log;
    SessionTest::NetPool pool;
};

const char* transName(int trans)
{
    return trans == CRtspClientSession::RtpOverUdp ? "UDP" : "TCP";
}

}  // namespace

TEST_F(RtspSessionBrokenRtp, RefusedPacketsInFragmentRunsSpliceNothing)
{
    LumaTest::forEachBreakage([&](const LumaTest::FuStreamShape& shape, const LumaTest::FuStream& s, Breakage kind,
                                  const std::vector<LumaTest::RtpBytes>& broken) {
        for (int trans : {CRtspClientSession::RtpOverRtsp, CRtspClientSession::RtpOverUdp}) {
            SCOPED_TRACE(std::string(shape.h265 ? "H.265 " : "H.264 ") + LumaTest::breakageName(kind) + " over " +
                         transName(trans));
            Outcome o = play(s, broken, shape.h265, trans, 500);
            EXPECT_TRUE(o.lastArrived) << o.frames;
            EXPECT_EQ(0, o.foreign);
            // Five frames lose their long slice's start: those and the frame
            // after each at most.
            EXPECT_GE(o.frames, shape.frames - 10);
        }
    });
}

TEST_F(RtspSessionBrokenRtp, FramePastThePacketLimitSplicesNothing)
{
    for (bool h265 : {false, true}) {
        LumaTest::FuStreamShape shape = LumaTest::pastLimitShape(h265);
        LumaTest::FuStream s = LumaTest::makeFuStream(shape);
        for (int trans : {CRtspClientSession::RtpOverRtsp, CRtspClientSession::RtpOverUdp}) {
            SCOPED_TRACE(std::string(h265 ? "H.265" : "H.264") + " over " + transName(trans));
            Outcome o = play(s, s.packets, h265, trans, 200);
            EXPECT_TRUE(o.lastArrived) << o.frames;
            EXPECT_EQ(0, o.foreign);
            EXPECT_GE(o.frames, shape.frames - 1);
        }
    }
    EXPECT_TRUE(log.contains("frame packet count exceed 2048! clean to go ahead."));
}
