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
    int inOrder = 0;  // frames that were the stream's next frame, whole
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
                 std::int64_t gapUs, const std::vector<int>& channels = std::vector<int>(),
                 std::vector<FormatTest::Bytes>* frames = nullptr)
    {
        Outcome out;
        RtspSim::Server sim;
        sim.setSdp(videoSdp(h265));
        RtspSim::Stream stream;
        for (const LumaTest::RtpBytes& p : packets) {
            stream.packets.emplace_back(p.begin(), p.end());
            stream.gapsUs.push_back(gapUs);
        }
        stream.channels = channels;
        sim.setStream(0, stream);
        EXPECT_TRUE(sim.start());
        EventOwner* owner = EventOwner::make();
        Payloads got;
        bool ok = false;
        CRtspClientSession* session = SessionTest::playLive(
            trans, sim.url("/live"), owner, CRtspClientSession::PacketProc(&Payloads::onFrame, &got), kWait, ok);
        EXPECT_TRUE(ok);
        if (!session)
            return out;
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
        if (frames)
            *frames = got.copy();
        for (const FormatTest::Bytes& f : got.copy()) {
            if (LumaTest::isFrame(s, static_cast<std::size_t>(out.inOrder), f.data(), f.size()))
                ++out.inOrder;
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

// The other half: packets that are none of the stream's between its packets
// (whose numbers run on without a gap) cost no picture, over the RTSP
// connection and over UDP.
TEST_F(RtspSessionBrokenRtp, StrayPacketsBetweenGoodOnesCostNoPicture)
{
    for (bool h265 : {false, true}) {
        LumaTest::FuStreamShape shape;
        shape.h265 = h265;
        LumaTest::FuStream s = LumaTest::makeFuStream(shape);
        for (int trans : {CRtspClientSession::RtpOverRtsp, CRtspClientSession::RtpOverUdp}) {
            bool tcp = trans == CRtspClientSession::RtpOverRtsp;
            for (LumaTest::Stray kind : LumaTest::allStrays()) {
                SCOPED_TRACE(std::string(h265 ? "H.265 " : "H.264 ") + LumaTest::strayName(kind) + " over " +
                             transName(trans));
                // Noise as a whole '$' unit every 25 packets; a datagram of it
                // stays below the largest one UDP carries.
                bool noise = kind == LumaTest::Stray::RandomBytes;
                Outcome o = play(s, LumaTest::withStrays(s, kind, noise ? 25 : 15, tcp ? 65535 : 1400), h265, trans, 500);
                EXPECT_TRUE(o.lastArrived) << o.frames;
                EXPECT_EQ(0, o.foreign);
                EXPECT_EQ(shape.frames, o.frames);
                EXPECT_EQ(shape.frames, o.inOrder);
            }
            if (!tcp)
                continue;
            // '$' units on channels no SETUP made (255 reads as -1, the
            // channel of RTSP text): a packet that would be spliced into the
            // picture were it taken for the track's.
            for (int channel : {5, 255}) {
                SCOPED_TRACE(std::string(h265 ? "H.265" : "H.264") + " on '$' channel " + std::to_string(channel));
                std::vector<LumaTest::RtpBytes> packets;
                std::vector<int> channels;
                for (std::size_t i = 0; i < s.packets.size(); ++i) {
                    packets.push_back(s.packets[i]);
                    channels.push_back(-1);
                    if ((i + 1) % 15 != 0 || i + 1 == s.packets.size())
                        continue;
                    LumaTest::RtpBytes other = s.packets[i + 1];
                    for (std::size_t k = 14; k < other.size(); ++k)
                        other[k] ^= 0x11;
                    packets.push_back(other);
                    channels.push_back(channel);
                }
                Outcome o = play(s, packets, h265, trans, 500, channels);
                EXPECT_TRUE(o.lastArrived) << o.frames;
                EXPECT_EQ(0, o.foreign);
                EXPECT_EQ(shape.frames, o.frames);
                EXPECT_EQ(shape.frames, o.inOrder);
            }
        }
    }
}

// A device whose stream lost about 30 % of its packets on the way: every
// picture all of whose packets arrived is delivered, whole, in order; none
// that lost one.
TEST_F(RtspSessionBrokenRtp, AtThirtyPercentLossEveryWholePictureArrives)
{
    for (bool h265 : {false, true}) {
        LumaTest::FuStreamShape shape;
        shape.h265 = h265;
        shape.frames = 120;
        shape.fragments = 2;
        LumaTest::FuStream s = LumaTest::makeFuStream(shape);
        std::vector<bool> whole;
        std::vector<LumaTest::RtpBytes> packets = LumaTest::withLoss(s, 30, 7, whole);
        std::vector<std::size_t> want;
        for (std::size_t f = 0; f < whole.size(); ++f)
            if (whole[f])
                want.push_back(f);
        for (int trans : {CRtspClientSession::RtpOverRtsp, CRtspClientSession::RtpOverUdp}) {
            SCOPED_TRACE(std::string(h265 ? "H.265" : "H.264") + " over " + transName(trans));
            std::vector<FormatTest::Bytes> got;
            Outcome o = play(s, packets, h265, trans, 300, std::vector<int>(), &got);
            EXPECT_TRUE(o.lastArrived);
            EXPECT_EQ(0, o.foreign);
            ASSERT_EQ(want.size(), got.size());
            for (std::size_t k = 0; k < got.size(); ++k)
                EXPECT_TRUE(LumaTest::isFrame(s, want[k], got[k].data(), got[k].size())) << "frame " << want[k];
        }
    }
}
