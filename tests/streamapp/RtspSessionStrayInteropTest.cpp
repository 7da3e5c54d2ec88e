// A device that mixes packets that are none of the stream's (not RTP version
// 2, a header part past the end, two bytes, another payload type, a '$' unit
// of noise) into a correct H.264 or H.265 stream, over the RTSP connection
// and over UDP: ffmpeg decodes what the session delivers to exactly the
// source's pictures, every one of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/FuStreamSupport.h"
#include "support/ObjDriver.h"
#include "support/RtspSessionTestSupport.h"
#include "support/TxUtil.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SessionTest::EventOwner;

namespace {

typedef CRtspClientSessionImpl Impl;
const int kWait = 8000;

struct Clip
{
    const char* name;
    const char* packets;   // fixture of RTP packets, one per line in hex
    const char* framemd5;  // ffmpeg's pictures of the source
    const char* encoding;
    const char* format;    // ffmpeg's demuxer of the elementary stream
};

const Clip kClips[] = {
    {"H.264", "e2e_h264.rtp.hex", "e2e_h264.framemd5", "H264", "h264"},
    {"H.265", "h265.rtp.hex", "h265.framemd5", "H265", "hevc"},
};

struct Payloads
{
    std::mutex mutex;
    FormatTest::Bytes es;
    int frames = 0;
    void onFrame(int, StreamSvr::CMediaFrame& frame)
    {
        FormatTest::OwnFrame own = FormatTest::readOwnFrame(FormatTest::bytesOf(frame), false);
        std::lock_guard<std::mutex> g(mutex);
        ++frames;
        es.insert(es.end(), own.payload.begin(), own.payload.end());
    }
    int count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames;
    }
};

class RtspSessionStrayInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pool.ok);
        StreamSvr::initStreamSvrParseCreaterComponent();
    }

    // The pictures ffmpeg decodes of what the session delivered.
    std::vector<std::string> play(const Clip& clip, const std::vector<FormatTest::Bytes>& packets, int trans,
                                  int wantFrames)
    {
        RtspSim::Server sim;
        sim.setSdp(std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=stray\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                               "m=video 0 RTP/AVP 96\r\na=rtpmap:96 ") +
                   clip.encoding + "/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n");
        RtspSim::Stream stream;
        for (const FormatTest::Bytes& p : packets) {
            stream.packets.emplace_back(p.begin(), p.end());
            stream.gapsUs.push_back(500);
        }
        sim.setStream(0, stream);
        EXPECT_TRUE(sim.start());
        EventOwner* owner = EventOwner::make();
        Payloads got;
        bool ok = false;
        CRtspClientSession* session = SessionTest::playLive(
            trans, sim.url("/live"), owner, CRtspClientSession::PacketProc(&Payloads::onFrame, &got), kWait, ok);
        EXPECT_TRUE(ok);
        if (!session)
            return {};
        // The last packet carries the marker: the last picture comes out too.
        EXPECT_TRUE(SessionTest::waitUntil([&] { return got.count() >= wantFrames; }, kWait)) << got.count();
        session->close();
        owner->release();
        std::string path = FormatTest::tempPath(std::string("stray_") + clip.format);
        {
            std::lock_guard<std::mutex> g(got.mutex);
            FormatTest::writeFile(path, got.es);
        }
        std::vector<std::string> md5 = FormatTest::decodedMd5(std::string("-f ") + clip.format + " -i " + path);
        std::remove(path.c_str());
        return md5;
    }

    SessionTest::StreamLogCapture log;
    SessionTest::NetPool pool;
};

}  // namespace

TEST_F(RtspSessionStrayInterop, StrayPacketsLeaveEveryPictureAsTheSourceHasIt)
{
    for (const Clip& clip : kClips) {
        std::vector<FormatTest::Bytes> packets = FormatTest::loadHexPackets(clip.packets);
        std::vector<std::string> want = FormatTest::md5Lines(FormatTest::readText(FormatTest::fixturePath(clip.framemd5)));
        ASSERT_GT(packets.size(), 20u) << clip.packets;
        ASSERT_GT(want.size(), 10u) << clip.framemd5;
        LumaTest::FuStream s;
        s.packets = packets;
        for (int trans : {CRtspClientSession::RtpOverRtsp, CRtspClientSession::RtpOverUdp}) {
            bool tcp = trans == CRtspClientSession::RtpOverRtsp;
            for (LumaTest::Stray kind : LumaTest::allStrays()) {
                bool noise = kind == LumaTest::Stray::RandomBytes;
                SCOPED_TRACE(std::string(clip.name) + " " + LumaTest::strayName(kind) + (tcp ? " over TCP" : " over UDP"));
                std::vector<std::string> got =
                    play(clip, LumaTest::withStrays(s, kind, noise ? 25 : 15, tcp ? 65535 : 1400), trans,
                         static_cast<int>(want.size()));
                ASSERT_EQ(want.size(), got.size());
                for (std::size_t i = 0; i < got.size(); ++i)
                    EXPECT_EQ(want[i], got[i]) << "picture " << i;
            }
        }
    }
}
