// The media session against fakes that record their calls: a data source
// installed through the data-source manager's seam, a transport channel, an
// observer and an SRTP component.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <thread>

#include "support/MediaSessionFakes.h"
#include "netframework/NetThread.h"
#include "streamsvr/session/DataSink.h"
#include "streamsvr/session/FrameState.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A channel whose sends wait until released, except those asked not to
// wait.
struct StallingChannel : FakeChannel
{
    int sendMedia(CMediaFrame& frame, int ch, int flag) override
    {
        if (flag != sendNoWait) {
            ++entered;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return FakeChannel::sendMedia(frame, ch, flag);
    }
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
};

class MediaSessionTest : public ::testing::Test
{
protected:
    // The session timers need the network pool; no test but the timer's
    // runs long enough for a tick.
    static void SetUpTestSuite() { ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false)); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }
    void TearDown() override
    {
        if (session)
            session->destroy();
    }

    std::string sourceId() const
    {
        return std::string("ms:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // A session bound to the fake channel, with the attributes given.
    void open(std::uint32_t attr, int srcType = mediaSourceLive)
    {
        session = CMediaSession::create(&observer);
        ASSERT_NE(nullptr, session);
        ASSERT_EQ(0, session->init(&channel, nullptr));
        std::string id = sourceId();
        MediaDataAttr a;
        a.attr = attr;
        a.src_type = srcType;
        a.sourceId = id.c_str();
        ASSERT_EQ(0, session->initData(a));
    }
    void config(int index, std::uint32_t direction, int packetType = packetRtp, std::uint8_t needRtcp = 1)
    {
        MediaConfigInfo c = mediaConfig(index, direction, packetType);
        c.need_rtcp = needRtcp;
        MediaConfigResult r;
        ASSERT_EQ(0, session->configMedia(c, r));
    }
    int play(int index = -1, int rangeType = -1)
    {
        MediaPlayInfo info;
        info.mediaIndex = index;
        info.rangeType = rangeType;
        MediaPlayResponseInfo out;
        return session->playMedia(info, out);
    }
    int stop(int index = -1)
    {
        MediaStopInfo s;
        s.mediaIndex = index;
        return session->stopMedia(s);
    }
    // A sending session on the channel, streaming from a live source; the
    // source's copy of the session's data procedure.
    DataSourceDataProc openStreaming(CTransportChannel& ch, std::uint8_t needRtcp)
    {
        session = CMediaSession::create(&observer);
        EXPECT_EQ(0, session->init(&ch, nullptr));
        MediaDataAttr a;
        a.attr = mediaDataOut;
        a.src_type = mediaSourceLive;
        std::string id = sourceId();
        a.sourceId = id.c_str();
        EXPECT_EQ(0, session->initData(a));
        config(0, mediaDirectionSend, packetRtp, needRtcp);
        maker.source->setTrack(0, sendTrack(1));
        EXPECT_EQ(0, play());
        EXPECT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
        std::lock_guard<std::mutex> g(maker.source->procMutex);
        return maker.source->dataProc;
    }
    MediaTrackInfo sendTrack(std::uint32_t ssrc)
    {
        MediaTrackInfo t = MediaTrackInfo();
        t.trackId = 9;
        t.ssrc = ssrc;
        t.packetsSent = 250;
        t.octetsSent = 300000;
        t.rtpTimestamp = 0x12345678;
        return t;
    }
    std::vector<FakeChannel::Sent> sentOn(int ch)
    {
        std::vector<FakeChannel::Sent> out;
        for (const FakeChannel::Sent& s : channel.snapshot())
            if (s.channel == ch)
                out.push_back(s);
        return out;
    }

    FakeSourceMaker maker;
    FakeChannel channel;
    FakeObserver observer;
    StreamLogCapture log{StreamLogCapture::AsConfigured};
    CMediaSession* session = nullptr;
};

}  // namespace

TEST_F(MediaSessionTest, InitRefusesANullChannelAndKeepsTheFirstOne)
{
    session = CMediaSession::create(&observer);
    EXPECT_EQ(-1, session->init(nullptr, nullptr));
    EXPECT_EQ(1, log.occurrences("init failed, invalid parameter.\n"));
    ASSERT_EQ(0, session->init(&channel, nullptr));
    EXPECT_FALSE(channel.mediaProc.empty());
    EXPECT_EQ(&channel, static_cast<void*>(&channel));
    FakeChannel other;
    EXPECT_EQ(0, session->init(&other, nullptr));
    EXPECT_EQ(1, log.occurrences("m_transport  has been set already!\n"));
    EXPECT_TRUE(other.mediaProc.empty());
    EXPECT_NE(nullptr, channel.frameState);
    // Reports and packets still go through the first channel only.
    channel.inject(40, rtpPacket(1));
    EXPECT_EQ(1, observer.packets.load());
}

TEST_F(MediaSessionTest, InitFailsWhenTheChannelRefusesTheMediaCallback)
{
    session = CMediaSession::create(&observer);
    channel.mediaResult = -1;
    EXPECT_EQ(-1, session->init(&channel, nullptr));
    EXPECT_EQ(1, log.occurrences("set media callback failed.\n"));
}

TEST_F(MediaSessionTest, InitDataCreatesSourceAndSinkByAttribute)
{
    struct Case
    {
        std::uint32_t attr;
        int srcType;
        int result;
        int sources;
        bool sink;
        const char* message;
    } cases[] = {
        {0, mediaSourceLive, 0, 0, false, nullptr},
        {mediaDataOut, mediaSourceNone, -1, 0, false, "unknown data source type:2\n"},
        {mediaDataOut, mediaSourceLive, 0, 1, false, nullptr},
        {mediaDataOut, mediaSourceVod, 0, 1, false, nullptr},
        {mediaDataIn, mediaSourceNone, 0, 0, true, nullptr},
        {mediaDataIn | mediaDataOut, mediaSourceLive, 0, 1, true, nullptr},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        FakeSourceMaker m;
        StreamLogCapture l{StreamLogCapture::AsConfigured};
        CMediaSession* s = CMediaSession::create(&observer);
        MediaDataAttr a;
        a.attr = c.attr;
        a.src_type = c.srcType;
        std::string id = sourceId() + std::to_string(i);
        a.sourceId = id.c_str();
        EXPECT_EQ(c.result, s->initData(a));
        EXPECT_EQ(c.sources, m.made.load());
        if (c.sources) {
            EXPECT_EQ(c.srcType, m.lastType);
            EXPECT_TRUE(m.calls.has("registerEventProc"));
            EXPECT_TRUE(m.calls.has(c.srcType == mediaSourceLive ? "initLive" : "initVod"));
        }
        EXPECT_EQ(c.sink ? 0 : -1, s->attachDataProc(packetRtp, CMediaSession::DataProc()));
        if (!c.sink) {
            EXPECT_EQ(1, l.occurrences("invalid state when just as sender, no data sink.\n"));
        }
        if (c.message) {
            EXPECT_EQ(1, l.occurrences(c.message));
        }
        std::uint32_t type = 99;
        s->getSendStatistics(&type, nullptr, 0);
        EXPECT_EQ(static_cast<std::uint32_t>(c.srcType), type);
        MediaStopInfo all;
        s->stopMedia(all);
        s->destroy();
        if (c.sources) {
            EXPECT_TRUE(m.calls.has("deleted"));
        }
    }
}

TEST_F(MediaSessionTest, InitDataReportsEachFailingSourceStep)
{
    struct Case
    {
        int FakeDataSource::*field;
        int srcType;
        const char* message;
    } cases[] = {
        {&FakeDataSource::registerResult, mediaSourceLive, "media session register event proc failed!\n"},
        {&FakeDataSource::initResult, mediaSourceLive, "init live data source failed\n"},
        {&FakeDataSource::initResult, mediaSourceVod, "init vod data source failed\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ++n;
        // The source is made inside initData: set its failure through a maker
        // that configures it on creation.
        struct Maker : FakeSourceMaker
        {
            CDataSource* make2(int type, const char* id)
            {
                CDataSource* s = make(type, id);
                source->*field = -3;
                return s;
            }
            int FakeDataSource::*field = nullptr;
        } m;
        m.field = c.field;
        CDataSourceManager::instance()->setCreateProc(CDataSourceManager::CreateProc(&Maker::make2, &m));
        StreamLogCapture l{StreamLogCapture::AsConfigured};
        CMediaSession* s = CMediaSession::create(&observer);
        MediaDataAttr a;
        a.attr = mediaDataOut;
        a.src_type = c.srcType;
        std::string id = sourceId() + std::to_string(n);
        a.sourceId = id.c_str();
        EXPECT_EQ(-1, s->initData(a));
        EXPECT_EQ(1, l.occurrences(c.message));
        // What initData made is handed back with the session.
        s->destroy();
        EXPECT_TRUE(m.calls.has("deleted"));
        EXPECT_EQ(0, l.occurrences("unRegisterEventProc failed"));
    }
}

TEST_F(MediaSessionTest, SetOptionTable)
{
    session = CMediaSession::create(&observer);
    std::uint32_t u32 = 1;
    std::int32_t zone;
    std::uint8_t byte = 1;
    struct Case
    {
        int key;
        std::int32_t zoneValue;  // key 3
        int length;
        int result;
        const char* message;
    } cases[] = {
        {3, 0, 4, 0, nullptr},
        {3, 32, 4, 0, nullptr},
        {3, 33, 4, -1, " invalid parameter timezone:33,m_impl:"},
        {3, -1, 4, -1, " invalid parameter timezone:-1,m_impl:"},
        {4, 0, 1, 0, nullptr},
        {4, 0, 2, -1, "invalid MEDIA_SESSION_RTP_NONSTANDARD len:2,m_impl:"},
        {0, 0, 4, 0, nullptr},
        {0, 0, 2, -1, nullptr},  // a u32 is not read from 2 bytes
        {1, 0, 1, 0, nullptr},
        {2, 0, 4, 0, nullptr},
        {5, 0, 4, -1, nullptr},
        {-1, 0, 4, -1, nullptr},
        {0, 0, 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key * 100 + c.zoneValue);
        log.clear();
        zone = c.zoneValue;
        const void* value = c.key == 3 ? static_cast<const void*>(&zone)
                                       : c.key == 1 || c.key == 4 ? static_cast<const void*>(&byte) : &u32;
        EXPECT_EQ(c.result, session->setOption(c.key, value, c.length));
        if (c.message) {
            EXPECT_EQ(1, log.occurrences(c.message));
        } else {
            EXPECT_EQ("", log.text());
        }
    }
    EXPECT_EQ(-1, session->setOption(0, nullptr, 4));
}

TEST_F(MediaSessionTest, SinkOptionsSetBeforeInitDataReachTheSink)
{
    session = CMediaSession::create(&observer);
    std::uint8_t on = 1;
    ASSERT_EQ(0, session->setOption(MEDIA_SESSION_RTP_NONSTANDARD, &on, 1));
    MediaDataAttr a;
    a.attr = mediaDataIn;
    ASSERT_EQ(0, session->initData(a));
    // The sink took both options without a refusal.
    EXPECT_EQ(0, log.occurrences("invalid MEDIA_SESSION_RTP_NONSTANDARD"));
}

TEST_F(MediaSessionTest, SendStatisticsAreReadAndZeroedOnce)
{
    open(mediaDataOut);
    std::uint8_t on = 1;
    ASSERT_EQ(0, session->setOption(MEDIA_SESSION_SEND_STATISTICS, &on, 1));
    config(0, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(7));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    maker.source->deliver(0, typedFrame(Bytes(100, 1), 'I'));
    maker.source->deliver(0, typedFrame(Bytes(50, 2), 'P'));
    std::uint32_t type = 9;
    std::uint64_t bytes = 1;
    session->getSendStatistics(&type, &bytes, 0);
    EXPECT_EQ(0u, type);
    EXPECT_EQ(150u, bytes);
    session->getSendStatistics(&type, &bytes, 0);
    EXPECT_EQ(0u, bytes);
}

TEST_F(MediaSessionTest, ConfigMediaRefusals)
{
    open(mediaDataIn | mediaDataOut);
    MediaConfigResult r;
    MediaConfigInfo bad = mediaConfig(8, mediaDirectionReceive);
    EXPECT_EQ(-1, session->configMedia(bad, r));
    EXPECT_EQ(1, log.occurrences("config info invalid for session("));
    bad = mediaConfig(-1, mediaDirectionReceive);
    EXPECT_EQ(-1, session->configMedia(bad, r));
    bad = mediaConfig(0, mediaDirectionReceive, -1);
    EXPECT_EQ(-1, session->configMedia(bad, r));
    EXPECT_EQ(1, log.occurrences("packet type = -1, config type = -1\n"));

    config(0, mediaDirectionReceive);
    CCollector got;
    ASSERT_EQ(0, session->attachDataProc(packetRtp, CMediaSession::DataProc(&CCollector::onData, &got)));
    MediaConfigInfo other = mediaConfig(1, mediaDirectionReceive, packetRtpOwnFrames);
    EXPECT_EQ(-1, session->configMedia(other, r));
    EXPECT_EQ(1, log.occurrences("packet type = 2, config type = 5\n"));
    // The first media is untouched and still receives.
    channel.inject(0, rtpPacket(5));
    EXPECT_EQ(1u, got.count());
    // Its RTP channel is not taken by the refused media.
    channel.inject(2, rtpPacket(6));
    EXPECT_EQ(1u, got.count());
}

TEST_F(MediaSessionTest, ConfigMediaOfEachDirection)
{
    open(mediaDataIn | mediaDataOut);
    // Received: the source has no record: SSRC 0, only a warning.
    MediaConfigInfo c = mediaConfig(0, mediaDirectionReceive);
    MediaConfigResult r;
    ASSERT_EQ(0, session->configMedia(c, r));
    EXPECT_EQ(0, r.mediaIndex);
    EXPECT_EQ(0u, r.ssrc);
    EXPECT_EQ(1, log.occurrences("get track info failed, it's ok when packettype is not rtp, index=0.\n"));
    EXPECT_EQ(0, maker.calls.count("setPacketAttr"));
    // Sent: the packet attributes, then the record's SSRC.
    maker.source->setTrack(3, sendTrack(0xABCD1234));
    c = mediaConfig(3, mediaDirectionSend);
    c.maxPacketSize = 1460;
    ASSERT_EQ(0, session->configMedia(c, r));
    EXPECT_EQ(3, r.mediaIndex);
    EXPECT_EQ(0xABCD1234u, r.ssrc);
    EXPECT_TRUE(maker.calls.has("setPacketAttr 2 3 6 1460"));
    maker.source->packetAttrResult = -1;
    c = mediaConfig(4, mediaDirectionSend);
    EXPECT_EQ(-1, session->configMedia(c, r));
    EXPECT_EQ(1, log.occurrences("set packet attr failed. packet_type:2, data source: "));
}

TEST_F(MediaSessionTest, ConfigMediaWithoutTheObjectsItNeeds)
{
    open(0);
    MediaConfigResult r;
    MediaConfigInfo c = mediaConfig(0, mediaDirectionReceive);
    EXPECT_EQ(-1, session->configMedia(c, r));
    EXPECT_EQ(1, log.occurrences("data sink init failed.\n"));
    c = mediaConfig(1, mediaDirectionSend);
    EXPECT_EQ(-1, session->configMedia(c, r));
    EXPECT_EQ(1, log.occurrences("set packet attr failed. packet_type:2, data source: (nil)"));
}

TEST_F(MediaSessionTest, PlayOnAReceiveOnlySessionMakesParsersAndEnablesNothing)
{
    open(mediaDataIn);
    config(0, mediaDirectionReceive);
    // Before PLAY there is no parser: RTCP on the media is not looked at.
    channel.inject(1, rtcpCompound({201, 203}));
    EXPECT_EQ(0, observer.count(mediaEventRtcpBye, true));
    MediaPlayInfo info;
    MediaPlayResponseInfo out;
    ASSERT_EQ(0, session->playMedia(info, out));
    EXPECT_EQ(1, log.occurrences("playMedia with no dataOut attribute. \n"));
    EXPECT_EQ(0, out.tracks[0].trackId);
    EXPECT_EQ(-1, out.tracks[1].trackId);
    channel.inject(1, rtcpCompound({201, 203}));
    EXPECT_EQ(1, observer.count(mediaEventRtcpBye, true));
    EXPECT_EQ(0, maker.made.load());
}

TEST_F(MediaSessionTest, PlayRefusesAnIndexOutsideTheMedia)
{
    open(mediaDataIn);
    EXPECT_EQ(-1, play(8));
    EXPECT_EQ(-1, play(-2));
    EXPECT_EQ(2, log.occurrences("play info invalid.\n"));
}

TEST_F(MediaSessionTest, PlayOfAVodSourceByRangeType)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const long long maxUs = std::numeric_limits<std::int64_t>::max();
    const long long minUs = std::numeric_limits<std::int64_t>::min();
    struct Case
    {
        int rangeType;
        double start, end;
        std::string call;
    } cases[] = {
        {mediaRangeNpt, 2.5, 0.0, "playByNpt 2500000 -1 1 x150"},
        {mediaRangeNpt, 1.0, 10.25, "playByNpt 1000000 10250000 1 x150"},
        {mediaRangeNpt, 1e300, -1e300, format("playByNpt %lld %lld 1", maxUs, minUs) + " x150"},
        {mediaRangeNpt, nan, 3.0, "playByNpt 0 3000000 1 x150"},
        {mediaRangeClock, 0, 0, "playByClock 2021 0"},
        {mediaRangeByte, 0, 0, "playByByte 10 9223372036854775807 1"},
        {mediaRangeIndex, 0, 0, "playByRange 3 4"},
        {7, 0, 0, "playByNpt -1 -1 1 x150"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        if (session)
            session->destroy();
        session = nullptr;
        maker.calls.clear();
        open(mediaDataOut, mediaSourceVod);
        config(0, mediaDirectionSend, packetRtp, 0);
        maker.source->setTrack(0, sendTrack(1));
        MediaPlayInfo info;
        info.speed = 1.5;
        info.rangeType = c.rangeType;
        info.IFrameOnly = 1;
        info.range.nptStart = c.start;
        info.range.nptEnd = c.end;
        info.range.clockStart.year = 2021;
        info.range.byteStart = 10;
        info.range.byteEnd = ~0ull;
        info.range.first = 3;
        info.range.second = 4;
        MediaPlayResponseInfo out;
        ASSERT_EQ(0, session->playMedia(info, out));
        EXPECT_TRUE(maker.calls.has(c.call));
        EXPECT_TRUE(maker.calls.has("enableMedia 0"));
    }
}

TEST_F(MediaSessionTest, PlayFailsOnlyOnASourceAnswerOfMinusOne)
{
    open(mediaDataOut, mediaSourceVod);
    config(0, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    maker.source->playResult = -2;
    EXPECT_EQ(0, play(-1, mediaRangeNpt));
    maker.source->playResult = -1;
    EXPECT_EQ(-1, play(-1, mediaRangeNpt));
    EXPECT_EQ(1, log.occurrences("CMediaSession::playMedia failed.\n"));
    maker.source->playResult = 0;
    maker.source->enableResult = -1;
    EXPECT_EQ(-1, play(-1, mediaRangeNpt));
    EXPECT_EQ(1, log.occurrences("media session enable media index:0 failed!\n"));
}

TEST_F(MediaSessionTest, PlayAnswersTheRangeAndTheTrackRecords)
{
    open(mediaDataOut, mediaSourceVod);
    config(2, mediaDirectionSend);
    maker.source->setTrack(2, sendTrack(0x5151));
    maker.source->nptBeginUs = 2500000;
    maker.source->nptEndUs = 9999999;
    MediaPlayInfo info;
    info.rangeType = mediaRangeNpt;
    MediaPlayResponseInfo out;
    ASSERT_EQ(0, session->playMedia(info, out));
    EXPECT_TRUE(maker.calls.has("getCurTime 1"));
    EXPECT_EQ(2.0, out.range.nptStart);
    EXPECT_EQ(9.0, out.range.nptEnd);
    EXPECT_EQ(mediaRangeNpt, out.rangeType);
    EXPECT_EQ(-1, out.mediaIndex);
    EXPECT_EQ(2, out.tracks[2].trackId);
    EXPECT_EQ(-1, out.tracks[0].trackId);

    // Another range type answers in normal play time from the current place.
    info.rangeType = 9;
    ASSERT_EQ(0, session->getPlayResponseInfo(info, out));
    EXPECT_TRUE(maker.calls.has("getCurTime 0"));
    EXPECT_EQ(mediaRangeNpt, out.rangeType);
    // getPlayResponseInfo for every media copies the record (its own track id).
    EXPECT_EQ(9, out.tracks[2].trackId);
    EXPECT_EQ(0x5151u, out.tracks[2].ssrc);
    EXPECT_EQ(1, maker.calls.count("enableMedia 2"));  // only the PLAY enabled it
}

TEST_F(MediaSessionTest, ResponseRangesOfEachSourceType)
{
    open(mediaDataOut, mediaSourceLive);
    config(0, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    MediaPlayInfo info;
    MediaPlayResponseInfo out;
    info.rangeType = mediaRangeByte;
    EXPECT_EQ(0, session->getPlayResponseInfo(info, out));
    EXPECT_EQ(1, log.occurrences("invalid request parameter(BYTE range only for VOD).\n"));
    info.rangeType = mediaRangeNpt;
    EXPECT_EQ(0, session->getPlayResponseInfo(info, out));
    EXPECT_EQ(0.0, out.range.nptStart);
    EXPECT_EQ(-1.0, out.range.nptEnd);
    info.rangeType = mediaRangeClock;
    info.range.clockStart.year = 2024;
    info.range.clockStart.day = 3;
    EXPECT_EQ(0, session->getPlayResponseInfo(info, out));
    EXPECT_EQ(2024, out.range.clockStart.year);
    EXPECT_EQ(3, out.range.clockStart.day);
    EXPECT_EQ(0, out.range.clockEnd.year);
    EXPECT_EQ(0, maker.calls.count("enableMedia"));

    session->destroy();
    session = nullptr;
    open(mediaDataOut, mediaSourceVod);
    config(0, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    info.rangeType = mediaRangeByte;
    info.mediaIndex = 0;
    EXPECT_EQ(0, session->getPlayResponseInfo(info, out));
    EXPECT_TRUE(maker.calls.has("getByteRange 0 2147483647"));
    EXPECT_EQ(100u, out.range.byteStart);
    EXPECT_EQ(5000u, out.range.byteEnd);
    EXPECT_EQ(0, out.tracks[0].trackId);
    info.rangeType = mediaRangeClock;
    EXPECT_EQ(0, session->getPlayResponseInfo(info, out));
    EXPECT_EQ(2020, out.range.clockStart.year);
    EXPECT_EQ(2035, out.range.clockEnd.second);
    EXPECT_EQ(0, out.range.clockEnd.reserved);
    EXPECT_EQ(2, log.occurrences("media session enable media index 0 \n"));
}

TEST_F(MediaSessionTest, PauseByKindOfSource)
{
    open(mediaDataOut, mediaSourceLive);
    EXPECT_EQ(0, session->pauseMedia());
    EXPECT_EQ(1, log.occurrences("live stream does't support pause msg.\n"));
    EXPECT_EQ(0, maker.calls.count("pause"));
    session->destroy();
    session = nullptr;

    open(mediaDataOut, mediaSourceVod);
    config(0, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    maker.source->pauseResult = -1;
    EXPECT_EQ(-1, session->pauseMedia());
    EXPECT_EQ(1, log.occurrences("data src pause failed.\n"));
    maker.source->pauseResult = 0;
    EXPECT_EQ(0, session->pauseMedia());
    // After a pause, PLAY refreshes each sent track first; once.
    EXPECT_EQ(0, play());
    EXPECT_EQ(0, play());
    EXPECT_EQ(1, maker.calls.count("refreshTrackInfo 0"));
}

TEST_F(MediaSessionTest, KeyFrameGate)
{
    open(mediaDataOut);
    for (int i : {0, 1, 4})
        config(i, mediaDirectionSend, packetRtp, 0);
    for (int i : {0, 1, 4})
        maker.source->setTrack(i, sendTrack(1));
    ASSERT_EQ(0, play());
    std::vector<int> streamed;
    struct Tap
    {
        std::vector<int>* out;
        void on(int i, CMediaFrame&) { out->push_back(i); }
    } tap = {&streamed};
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc(&Tap::on, &tap)));
    struct Step
    {
        int index;
        int type;
        bool sent;
    } steps[] = {
        {0, 'P', false}, {4, 'P', true}, {1, 'A', true}, {0, 'B', false},
        {0, 'I', true},  {0, 'P', true}, {1, 'P', true}, {4, 'P', true},
    };
    std::size_t expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.index) + char(s.type));
        maker.source->deliver(s.index, typedFrame(Bytes(20, static_cast<std::uint8_t>(s.type)), s.type));
        expected += s.sent ? 1 : 0;
        ASSERT_EQ(expected, channel.count());
        if (s.sent) {
            FakeChannel::Sent last = channel.snapshot().back();
            EXPECT_EQ(2 * s.index, last.channel);
            EXPECT_EQ(s.type, last.type);
        }
    }
    EXPECT_EQ(expected, streamed.size());
}

TEST_F(MediaSessionTest, AJpegPictureOpensTheGateToo)
{
    open(mediaDataOut);
    config(0, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    maker.source->deliver(0, typedFrame(Bytes(8, 0), 'J'));
    maker.source->deliver(0, typedFrame(Bytes(8, 0), 'P'));
    EXPECT_EQ(2u, channel.count());
}

TEST_F(MediaSessionTest, AnInvalidFrameReportsTheLostConnection)
{
    open(mediaDataOut);
    config(0, mediaDirectionSend, packetRtp, 0);
    config(4, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    maker.source->setTrack(4, sendTrack(1));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    // Before the first key frame the gate drops it on media 0, not on 4.
    maker.source->deliver(0, CMediaFrame());
    EXPECT_EQ(0, observer.count(mediaEventConnectReset, true));
    maker.source->deliver(4, CMediaFrame());
    ASSERT_EQ(1, observer.count(mediaEventConnectReset, true));
    maker.source->deliver(0, typedFrame(Bytes(8, 0), 'I'));
    maker.source->deliver(0, CMediaFrame());
    std::vector<FakeObserver::Event> ev = observer.snapshot();
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ(4u, ev[0].index);
    EXPECT_EQ(0u, ev[1].index);
    EXPECT_EQ(17u, ev[1].length);
    EXPECT_EQ("connect was reset", std::string(ev[1].data.begin(), ev[1].data.end()));
    EXPECT_EQ(1u, channel.count());  // only the I frame
}

TEST_F(MediaSessionTest, FramesOfUnconfiguredOrOutOfRangeMediaAreDropped)
{
    open(mediaDataOut);
    config(0, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    maker.source->deliver(1, typedFrame(Bytes(8, 0), 'I'));
    maker.source->deliver(8, typedFrame(Bytes(8, 0), 'I'));
    maker.source->deliver(-1, typedFrame(Bytes(8, 0), 'I'));
    EXPECT_EQ(0u, channel.count());
    EXPECT_EQ(1, log.occurrences("invalid media index:8 from data source, frame dropped\n"));
    EXPECT_EQ(1, log.occurrences("invalid media index:-1 from data source, frame dropped\n"));
    channel.sendResult = -1;
    maker.source->deliver(0, typedFrame(Bytes(8, 0), 'I'));
    EXPECT_EQ(1, log.occurrences("send media data failed, media index=0 \n"));
}

TEST_F(MediaSessionTest, UnmatchedPacketsAreLoggedAtThe1st256thAnd511th)
{
    open(mediaDataIn);
    config(0, mediaDirectionReceive);
    for (int i = 1; i <= 600; ++i) {
        channel.inject(40, rtpPacket(static_cast<std::uint16_t>(i)));
        int want = i >= 511 ? 3 : i >= 256 ? 2 : 1;
        ASSERT_EQ(want, log.occurrences("recv Channel:40, frame leak!\n")) << i;
    }
    EXPECT_EQ(600, observer.packets.load());
}

TEST_F(MediaSessionTest, ReceivedPacketsGoToTheFirstMatchingMedia)
{
    open(mediaDataIn);
    config(0, mediaDirectionReceive);
    // Media 1 names media 0's RTCP channel as its RTP channel: RTP of the
    // lower index is compared first, then that media's RTCP.
    MediaConfigInfo c = mediaConfig(1, mediaDirectionReceive);
    c.rtp_channel = 1;
    c.rtcp_channel = 3;
    MediaConfigResult r;
    ASSERT_EQ(0, session->configMedia(c, r));
    CCollector got;
    ASSERT_EQ(0, session->attachDataProc(packetRtp, CMediaSession::DataProc(&CCollector::onData, &got)));
    channel.inject(0, rtpPacket(1));
    channel.inject(1, rtpPacket(2));  // media 0's RTCP channel, no parser yet: dropped
    ASSERT_EQ(1u, got.count());
    EXPECT_EQ(0, got.items()[0].channel);
    EXPECT_EQ(0, log.occurrences("frame leak"));
}

TEST_F(MediaSessionTest, ReceivedRtcpByContent)
{
    struct Case
    {
        const char* name;
        int channel;  // 1 media 0 (received), 3 media 1 (sent)
        Bytes packet;
        int event;  // -1 none
        std::size_t handed;
        const char* message;
    };
    Bytes sr = rtcpCompound({200, 202});
    std::vector<Case> cases = {
        {"sr", 1, sr, mediaEventRtcpReceived, sr.size(), nullptr},
        {"interleaved sr", 1, interleaved(sr, 1), mediaEventRtcpReceived, sr.size(), nullptr},
        {"on a sent media", 3, sr, mediaEventRtcpSent, sr.size(), nullptr},
        {"bye", 1, rtcpCompound({201, 203}), mediaEventRtcpBye, 23, "receive rtcp BYE, notify to upper .\n"},
        {"1024 bytes", 1, rtcpCompound({200}, 1024), mediaEventRtcpReceived, 1024, nullptr},
        {"1025 bytes", 1, [] { Bytes b = rtcpCompound({200}, 1024); b.push_back(0); return b; }(), -1, 0,
         "is null or datalen:1025 is too long \n"},
        {"'$' and 3 bytes", 1, Bytes{'$', 1, 0}, -1, 0, "malformed rtcp packet, length:3, media index=0 \n"},
        {"'$' header only", 1, Bytes{'$', 1, 0, 0}, mediaEventRtcpReceived, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (session)
            session->destroy();
        session = nullptr;
        open(mediaDataIn | mediaDataOut);
        config(0, mediaDirectionReceive);
        config(1, mediaDirectionSend);
        maker.source->setTrack(1, sendTrack(1));
        ASSERT_EQ(0, play());
        observer.events.clear();
        log.clear();
        channel.inject(c.channel, c.packet);
        std::vector<FakeObserver::Event> ev = observer.snapshot();
        if (c.event < 0) {
            EXPECT_TRUE(ev.empty());
        } else {
            ASSERT_EQ(1u, ev.size());
            EXPECT_EQ(c.event, ev[0].event);
            EXPECT_EQ(c.handed, ev[0].length);
            EXPECT_EQ(static_cast<std::uint32_t>(c.channel / 2), ev[0].index);
            if (c.event == mediaEventRtcpBye) {
                EXPECT_EQ("receive rtcp bye packet", std::string(ev[0].data.begin(), ev[0].data.end()));
            } else if (c.handed) {
                EXPECT_EQ(Bytes(c.packet.end() - static_cast<long>(c.handed), c.packet.end()), ev[0].data);
            }
        }
        if (c.message) {
            EXPECT_EQ(1, log.occurrences(c.message));
        }
    }
}

TEST_F(MediaSessionTest, ReportsAtStartOfStreamingCarryTheSinkAndSourceCounts)
{
    open(mediaDataIn | mediaDataOut);
    config(0, mediaDirectionReceive);
    config(1, mediaDirectionSend);
    maker.source->setTrack(1, sendTrack(0x00ABCDEF));
    CCollector got;
    ASSERT_EQ(0, session->attachDataProc(packetRtp, CMediaSession::DataProc(&CCollector::onData, &got)));
    ASSERT_EQ(0, play());
    for (std::uint16_t seq : {10, 11, 14})
        channel.inject(0, rtpPacket(seq, 0x77));
    ASSERT_EQ(3u, got.count());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    std::vector<FakeChannel::Sent> rr = sentOn(1), sr = sentOn(3);
    ASSERT_EQ(1u, rr.size());
    ASSERT_EQ(1u, sr.size());
    // '$', the RTCP channel, the length; then RR + SDES.
    const Bytes& r = rr[0].bytes;
    ASSERT_GE(r.size(), 4u + 32 + 12);
    EXPECT_EQ('$', r[0]);
    EXPECT_EQ(1, r[1]);
    EXPECT_EQ(r.size() - 4, static_cast<std::size_t>(r[2] << 8 | r[3]));
    EXPECT_EQ(1, rr[0].level);
    EXPECT_EQ(0x81, r[4]);
    EXPECT_EQ(201, r[5]);
    EXPECT_LE(be32(r, 8), 32767u);  // a 15-bit SSRC for a received media
    EXPECT_EQ(2, r[16]);            // lost since the last read
    EXPECT_EQ(2u, be32(r, 16) & 0xFFFFFF);
    EXPECT_EQ(14u, be32(r, 20));
    EXPECT_EQ(202, r[37]);
    const Bytes& s = sr[0].bytes;
    EXPECT_EQ(3, s[1]);
    EXPECT_EQ(200, s[5]);
    EXPECT_EQ(0x00ABCDEFu, be32(s, 8));
    EXPECT_EQ(0x12345678u, be32(s, 20));
    EXPECT_EQ(250u, be32(s, 24));
    EXPECT_EQ(300000u, be32(s, 28));
    EXPECT_EQ(202, s[33]);
    EXPECT_TRUE(maker.calls.has("start 2"));
    // The lost count was read out: the next report carries 0 since then.
    maker.source->raise(11);
    rr = sentOn(1);
    ASSERT_EQ(2u, rr.size());
    EXPECT_EQ(0, rr[1].bytes[16]);
}

TEST_F(MediaSessionTest, EndOfStreamSendsByeOnEveryRtcpMediaThenTellsTheObserver)
{
    for (int type : {packetRtp, packetRtpOwnFrames}) {
        SCOPED_TRACE(type);
        if (session)
            session->destroy();
        session = nullptr;
        channel.sent.clear();
        observer.events.clear();
        open(mediaDataIn | mediaDataOut);
        config(0, mediaDirectionReceive, type);
        config(1, mediaDirectionSend, type);
        config(2, mediaDirectionSend, type);
        maker.source->setTrack(1, sendTrack(0x11));
        maker.source->setTrack(2, sendTrack(0x22));
        ASSERT_EQ(0, play(-1));
        MediaParameter p;
        p.type = 1;
        maker.source->raise(11, p);
        std::vector<FakeObserver::Event> ev = observer.snapshot();
        ASSERT_EQ(1u, ev.size());
        EXPECT_EQ(11, ev[0].event);
        EXPECT_FALSE(ev[0].session);
        EXPECT_EQ(0u, ev[0].value);
        if (type == packetRtpOwnFrames) {
            EXPECT_EQ(0u, channel.count());
            continue;
        }
        std::vector<FakeChannel::Sent> sent = channel.snapshot();
        ASSERT_EQ(3u, sent.size());
        // RR + BYE for the received media, SR + BYE for the sent ones.
        EXPECT_EQ(1, sent[0].channel);
        EXPECT_EQ(4u + 32 + 24, sent[0].bytes.size());
        EXPECT_EQ(201, sent[0].bytes[5]);
        EXPECT_EQ(203, sent[0].bytes[4 + 32 + 1]);
        EXPECT_EQ(13, sent[0].bytes[4 + 32 + 8]);
        EXPECT_EQ("End of Stream", std::string(sent[0].bytes.begin() + 45, sent[0].bytes.begin() + 58));
        EXPECT_EQ(3, sent[1].channel);
        EXPECT_EQ(4u + 28 + 24, sent[1].bytes.size());
        EXPECT_EQ(200, sent[1].bytes[5]);
        EXPECT_EQ(5, sent[2].channel);
    }
}

TEST_F(MediaSessionTest, DataSourceEventsReachTheObserver)
{
    open(mediaDataOut);
    MediaParameter p;
    p.type = 1;
    for (int e : {0, 2, 8, 3, 4, 12, 14, 16, 5})
        maker.source->raise(e, p);
    std::vector<FakeObserver::Event> ev = observer.snapshot();
    struct Want
    {
        int event;
        bool session;
        std::uint32_t value;
    } want[] = {{0, false, 1},  {2, false, 1},  {8, false, 1},   {3, false, 0}, {4, false, 0},
                {12, false, 0}, {14, false, 0}, {16, true, 0},  {1, false, 0}};
    ASSERT_EQ(sizeof want / sizeof want[0], ev.size());
    for (std::size_t i = 0; i < ev.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].event, ev[i].event);
        EXPECT_EQ(want[i].session, ev[i].session);
        EXPECT_EQ(want[i].value, ev[i].value);
        EXPECT_FALSE(ev[i].withInfo);
    }
}

TEST_F(MediaSessionTest, StopOfAllMediaKeepsReceivedOnesAndForgetsTheChannel)
{
    open(mediaDataIn | mediaDataOut);
    config(0, mediaDirectionReceive);
    config(1, mediaDirectionSend);
    maker.source->setTrack(1, sendTrack(1));
    CCollector got;
    ASSERT_EQ(0, session->attachDataProc(packetRtp, CMediaSession::DataProc(&CCollector::onData, &got)));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    channel.sent.clear();
    ASSERT_EQ(0, stop(-1));
    EXPECT_TRUE(maker.calls.has("disableMedia 1"));
    EXPECT_EQ(0, maker.calls.count("disableMedia 0"));
    EXPECT_TRUE(maker.calls.has("unRegisterEventProc"));
    EXPECT_TRUE(maker.calls.has("stop 2"));
    EXPECT_EQ(0, maker.source->refs.load());  // released, now parked
    EXPECT_EQ(1, log.occurrences("CMediaSessionImpl::cleanup.........\n"));
    // The received media still receives; nothing is sent any more.
    channel.inject(0, rtpPacket(1));
    EXPECT_EQ(1u, got.count());
    maker.source->deliver(1, typedFrame(Bytes(8, 0), 'I'));
    EXPECT_EQ(0u, channel.count());
    // A second stop finds the source handed back: no error.
    ASSERT_EQ(0, stop(-1));
    EXPECT_EQ(1, maker.calls.count("unRegisterEventProc"));
    EXPECT_EQ(0, log.occurrences("unRegisterEventProc failed"));
    session->destroy();
    session = nullptr;
    EXPECT_TRUE(maker.calls.has("deleted"));
}

TEST_F(MediaSessionTest, StopOfOneMediaCleansUpOnlyWithTheLast)
{
    open(mediaDataOut);
    config(0, mediaDirectionSend, packetRtp, 0);
    config(1, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    maker.source->setTrack(1, sendTrack(1));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    ASSERT_EQ(0, stop(0));
    EXPECT_TRUE(maker.calls.has("disableMedia 0"));
    EXPECT_EQ(0, maker.calls.count("unRegisterEventProc"));
    maker.source->deliver(1, typedFrame(Bytes(8, 0), 'I'));
    EXPECT_EQ(1u, channel.count());
    maker.source->deliver(0, typedFrame(Bytes(8, 0), 'P'));
    EXPECT_EQ(1u, channel.count());
    EXPECT_EQ(-1, stop(8));
    EXPECT_EQ(1, log.occurrences("stop info invalid.\n"));
    ASSERT_EQ(0, stop(1));
    EXPECT_TRUE(maker.calls.has("unRegisterEventProc"));
    EXPECT_EQ(1, log.occurrences("CMediaSessionImpl::cleanup.........\n"));
}

TEST_F(MediaSessionTest, DestroyWithoutStopHandsTheLiveSourceBack)
{
    open(mediaDataOut);
    config(0, mediaDirectionSend);
    maker.source->setTrack(0, sendTrack(1));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    std::size_t before = CDataSourceManager::instance()->liveCount();
    session->destroy();
    session = nullptr;
    EXPECT_TRUE(maker.calls.has("stop 2"));
    EXPECT_TRUE(maker.calls.has("deleted"));
    EXPECT_EQ(before - 1, CDataSourceManager::instance()->liveCount());
}

TEST_F(MediaSessionTest, FrameSentNoticesReachAVodSourceWhenTheStrategyIsUsed)
{
    for (int bypass : {0, 1}) {
        SCOPED_TRACE(bypass);
        FakeChannel ch;
        ch.bypassAnswer = bypass;
        CMediaSession* s = CMediaSession::create(&observer);
        MediaDataAttr a;
        a.attr = mediaDataOut;
        a.src_type = mediaSourceVod;
        std::string id = sourceId();
        a.sourceId = id.c_str();
        ASSERT_EQ(0, s->initData(a));
        ASSERT_EQ(0, s->init(&ch, nullptr));
        EXPECT_EQ(bypass == 0, !ch.frameSent.empty());
        if (!ch.frameSent.empty()) {
            CMediaFrame f = frameOf(Bytes(4, 0));
            f.setSequence(77);
            ch.frameSent(3, f, 0);
            EXPECT_TRUE(maker.calls.has("onFrameSent 3 77 0"));
        }
        s->destroy();
    }
}

TEST_F(MediaSessionTest, MediaAdapterInfoAndUpdateGoToTheSourceAndSink)
{
    session = CMediaSession::create(&observer);
    EXPECT_EQ(-1, session->setMediaAdapter(MediaAdapterPtr()));
    EXPECT_EQ(1, log.occurrences("media adapter NULL\n"));
    std::int64_t v = 0;
    EXPECT_EQ(-1, session->getInfo(&v));
    EXPECT_EQ(1, log.occurrences("null pointer "));
    EXPECT_EQ(-1, session->updateMedia(MediaParameter()));
    EXPECT_EQ(1, log.occurrences("updateMedia failed! m_impl is NULL or m_impl->m_data_info.data_src is NULL \n"));
    session->destroy();
    session = nullptr;

    open(mediaDataIn | mediaDataOut);
    config(0, mediaDirectionReceive);
    struct Adapter : IMediaAdapter
    {
        int inputFrame(int, const CMediaFrame&) override { return 0; }
        int outputFrame(int, CMediaFrame&) override { return -1; }
        void release() override {}
    };
    MediaAdapterPtr adapter(new Adapter);
    EXPECT_EQ(0, session->setMediaAdapter(adapter));
    EXPECT_TRUE(maker.calls.has("setMediaAdapter"));
    EXPECT_EQ(2, adapter.use_count());  // the session keeps no copy: the sink does
    EXPECT_EQ(0, session->getInfo(&v));
    EXPECT_EQ(4242, v);
    EXPECT_TRUE(maker.calls.has("getTransformatChannel 2"));
    MediaParameter p;
    p.text = "v=0";
    EXPECT_EQ(7, session->updateMedia(p));
    EXPECT_TRUE(maker.calls.has("updateMedia v=0"));
}

TEST_F(MediaSessionTest, SrtpComponentIsCreatedOncePerMedia)
{
    session = CMediaSession::create(&observer);
    SrtpParameter p;
    p.cryptoSuite = "AES_CM_128_HMAC_SHA1_80";
    EXPECT_EQ(-1, session->createSrtpEncrypt(p, 0));
    EXPECT_EQ(1, log.occurrences("createComponentObject<Local.SrtpStream>  failed! mediaIndex:0\n"));
    EXPECT_EQ(-1, session->createSrtpEncrypt(p, 8));
    EXPECT_EQ(1, log.occurrences("createSrtpEncrypt failed, mediaIndex[8] is out of range!\n"));
    FakeSrtpFactory factory;
    EXPECT_EQ(0, session->createSrtpEncrypt(p, 0));
    EXPECT_EQ(0, session->createSrtpEncrypt(p, 0));
    EXPECT_EQ(1, log.occurrences("srtpEncrypt have been created!\n"));
    EXPECT_EQ(1, factory.state.created.load());
    EXPECT_EQ(1, factory.state.inits.load());
    EXPECT_EQ("AES_CM_128_HMAC_SHA1_80", factory.state.lastSuite);
    factory.state.initResult = -1;
    EXPECT_EQ(-1, session->createSrtpEncrypt(p, 1));
    EXPECT_EQ(1, log.occurrences("srtp init failed! mediaIndex:1\n"));
    session->destroy();
    session = nullptr;
}

TEST_F(MediaSessionTest, SrtpProtectsEachInterleavedPacketOfAFrameAndEachReport)
{
    FakeSrtpFactory factory;
    open(mediaDataOut);
    config(0, mediaDirectionSend);
    maker.source->setTrack(0, sendTrack(1));
    SrtpParameter p;
    ASSERT_EQ(0, session->createSrtpEncrypt(p, 0));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    // The SR of the start of streaming went out protected.
    std::vector<FakeChannel::Sent> sr = sentOn(1);
    ASSERT_EQ(1u, sr.size());
    std::size_t rtcpLength = sr[0].bytes[2] << 8 | sr[0].bytes[3];
    EXPECT_EQ(sr[0].bytes.size() - 4, rtcpLength);
    EXPECT_EQ(0xA5, sr[0].bytes.back());
    EXPECT_EQ(static_cast<std::uint8_t>(~0x80), sr[0].bytes[4]);

    Bytes a = rtpPacket(1, 0x10, 100), b = rtpPacket(2, 0x10, 300);
    Bytes two = interleaved(a, 0);
    Bytes ib = interleaved(b, 0);
    two.insert(two.end(), ib.begin(), ib.end());
    CMediaFrame f = typedFrame(two, 'I');
    f.setLevel(3);
    f.setSequence(41);
    f.setTimeStamp(5, 6, 2);
    maker.source->deliver(0, f);
    std::vector<FakeChannel::Sent> rtp = sentOn(0);
    ASSERT_EQ(1u, rtp.size());
    const Bytes& out = rtp[0].bytes;
    ASSERT_EQ(two.size() + 20, out.size());
    EXPECT_EQ('$', out[0]);
    EXPECT_EQ(a.size() + 10, static_cast<std::size_t>(out[2] << 8 | out[3]));
    std::size_t second = 4 + a.size() + 10;
    EXPECT_EQ('$', out[second]);
    EXPECT_EQ(b.size() + 10, static_cast<std::size_t>(out[second + 2] << 8 | out[second + 3]));
    EXPECT_EQ(static_cast<std::uint8_t>(~b[12]), out[second + 4 + 12]);
    EXPECT_EQ('I', rtp[0].type);
    EXPECT_EQ(3, rtp[0].level);
}

TEST_F(MediaSessionTest, MalformedFramesForSrtpAreDropped)
{
    FakeSrtpFactory factory;
    open(mediaDataOut);
    config(0, mediaDirectionSend, packetRtp, 0);
    maker.source->setTrack(0, sendTrack(1));
    SrtpParameter p;
    ASSERT_EQ(0, session->createSrtpEncrypt(p, 0));
    ASSERT_EQ(0, play());
    ASSERT_EQ(0, session->startStreaming(CMediaSession::StreamProc()));
    Bytes whole = interleaved(rtpPacket(1, 1, 40), 0);
    struct Case
    {
        const char* name;
        Bytes frame;
        const char* message;
    };
    Bytes truncated = whole;
    truncated.insert(truncated.end(), {'$', 0});
    Bytes beyond = whole;
    beyond.insert(beyond.end(), {'$', 0, 0x01, 0x00, 1, 2, 3});
    Bytes huge = {'$', 0, 0xFF, 0xFF};
    std::vector<Case> cases = {
        {"truncated header", truncated, "interleave header cut at 56 of 58"},
        {"length beyond the frame", beyond, "packet length 256 beyond the frame (56 of 63)"},
        {"length beyond a header-only frame", huge, "packet length 65535 beyond the frame (0 of 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        maker.source->deliver(0, typedFrame(c.frame, 'I'));
        EXPECT_EQ(0u, channel.count());
        EXPECT_EQ(1, log.occurrences(c.message));
        EXPECT_EQ(1, log.occurrences("rtp srtp encrypt failed!\n"));
    }
    // A component that fails, or claims more than its room, drops the frame.
    factory.state.protectResult = -1;
    maker.source->deliver(0, typedFrame(whole, 'I'));
    factory.state.protectResult = 0;
    factory.state.claimExtra = 5000;
    maker.source->deliver(0, typedFrame(whole, 'I'));
    EXPECT_EQ(0u, channel.count());
    factory.state.claimExtra = 0;
    maker.source->deliver(0, typedFrame(whole, 'I'));
    EXPECT_EQ(1u, channel.count());
}

TEST_F(MediaSessionTest, FrameStateOptionAndStopReset)
{
    session = CMediaSession::create(&observer);
    ASSERT_EQ(0, session->init(&channel, nullptr));
    ASSERT_NE(nullptr, channel.frameState);
    EXPECT_FALSE(channel.frameState->isEnabled());
    std::uint32_t flags = 1;
    ASSERT_EQ(0, session->setOption(MEDIA_SESSION_FRAME_STATE, &flags, 4));
    EXPECT_TRUE(channel.frameState->isEnabled());
    EXPECT_EQ(0, stop(-1));
    EXPECT_FALSE(channel.frameState->isEnabled());
}

TEST_F(MediaSessionTest, ReceiverReportsEveryFiveSecondsUntilStop)
{
    open(mediaDataIn);
    config(0, mediaDirectionReceive);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(0, play());
    ASSERT_TRUE(LumaTest::waitUntil([&] { return channel.count() > 0; }, 7000));
    double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(first, 3.9);
    EXPECT_LE(first, 5.5);
    std::vector<FakeChannel::Sent> sent = channel.snapshot();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(1, sent[0].channel);
    EXPECT_EQ(201, sent[0].bytes[5]);
    EXPECT_LE(be32(sent[0].bytes, 8), 32767u);
    ASSERT_EQ(0, stop(-1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_EQ(1u, channel.count());
}

TEST_F(MediaSessionTest, StopMediaWaitsForASendInProgressAndNothingIsSentAfterIt)
{
    // A channel whose send blocks until released.
    StallingChannel blocking;
    // The source keeps the procedure it copied before the stop.
    DataSourceDataProc proc = openStreaming(blocking, 0);
    std::thread sender([&] {
        CMediaFrame f = typedFrame(Bytes(8, 0), 'I');
        proc(0, f);
    });
    ASSERT_TRUE(LumaTest::waitUntil([&] { return blocking.entered.load() == 1; }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stop(-1);
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped.load());
    blocking.release = true;
    sender.join();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(1u, blocking.count());
    // A frame the source still hands over after the stop goes nowhere.
    CMediaFrame late = typedFrame(Bytes(8, 0), 'P');
    proc(0, late);
    EXPECT_EQ(1, blocking.entered.load());
}

// Every session's reports ride on one timer thread: a session whose media
// send waits on its socket, and one whose frame callback is slow, must not
// hold the reports of a third session.
TEST_F(MediaSessionTest, ABlockedSendOrASlowFrameCallbackDelaysNoOtherSessionsReports)
{
    // A: its media writer waits in a send that does not return.
    StallingChannel stalled;
    DataSourceDataProc sourceProc = openStreaming(stalled, 1);
    std::thread writer([&] {
        CMediaFrame f = typedFrame(Bytes(8, 0), 'I');
        sourceProc(0, f);
    });
    ASSERT_TRUE(LumaTest::waitUntil([&] { return stalled.entered.load() == 1; }));

    // C: its frame callback is slow.
    auto receiver = [](FakeObserver& o, FakeChannel& ch) {
        CMediaSession* s = CMediaSession::create(&o);
        MediaDataAttr in;
        in.attr = mediaDataIn;
        MediaConfigInfo c = mediaConfig(0, mediaDirectionReceive);
        MediaConfigResult r;
        MediaPlayInfo p;
        p.mediaIndex = -1;
        MediaPlayResponseInfo out;
        bool ok = s && s->init(&ch, nullptr) == 0 && s->initData(in) == 0 && s->configMedia(c, r) == 0 &&
                  s->playMedia(p, out) == 0;
        EXPECT_TRUE(ok);
        return s;
    };
    FakeObserver observerC;
    FakeChannel channelC;
    CMediaSession* slowSession = receiver(observerC, channelC);
    ASSERT_NE(nullptr, slowSession);
    Gate slow;
    ASSERT_EQ(0, slowSession->attachDataProc(packetRtp, CMediaSession::DataProc(&Gate::onData, &slow)));
    std::thread feeder([&] { channelC.inject(0, rtpPacket(1)); });
    ASSERT_TRUE(LumaTest::waitUntil([&] { return slow.entered.load() == 1; }));

    // B: nothing wrong with it; its reports come every 5 s.
    FakeObserver observerB;
    FakeChannel channelB;
    auto started = std::chrono::steady_clock::now();
    CMediaSession* healthy = receiver(observerB, channelB);
    ASSERT_NE(nullptr, healthy);
    bool two = LumaTest::waitUntil([&] { return channelB.count() >= 2; }, 11500);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(two) << "reports after " << took << " s: " << channelB.count();
    // C counted its packet and reported too, without waiting for its callback.
    EXPECT_GE(channelC.count(), 2u);
    EXPECT_EQ(1, slow.entered.load());

    stalled.release = true;
    slow.open = true;
    writer.join();
    feeder.join();
    healthy->destroy();
    slowSession->destroy();
}

// A frame callback that stops its own session while the report timer wants
// the sink's counters: neither waits for the other (the timer used to wait
// for the sink's lock, held around the callback, and the stop for the timer).
TEST_F(MediaSessionTest, AFrameCallbackThatStopsItsOwnSessionDoesNotDeadlock)
{
    open(mediaDataIn);
    config(0, mediaDirectionReceive);
    ASSERT_EQ(0, play());
    struct Stopper
    {
        CMediaSession* session = nullptr;
        std::atomic<int> calls{0};
        std::atomic<bool> returned{false};
        void on(int, CMediaFrame&)
        {
            if (++calls > 1)
                return;
            // Long enough for the first report (5 s after play) to fall due.
            std::this_thread::sleep_for(std::chrono::milliseconds(6000));
            MediaStopInfo stop;
            stop.mediaIndex = -1;
            EXPECT_EQ(0, session->stopMedia(stop));
            EXPECT_EQ(0, session->detachDataProc(packetRtp));
            returned = true;
        }
    } stopper;
    stopper.session = session;
    ASSERT_EQ(0, session->attachDataProc(packetRtp, CMediaSession::DataProc(&Stopper::on, &stopper)));
    std::thread feeder([&] { channel.inject(0, rtpPacket(1)); });
    if (!LumaTest::waitUntil([&] { return stopper.returned.load(); }, 10000)) {
        ADD_FAILURE() << "the callback's stop did not return";
        std::fflush(nullptr);
        std::_Exit(1);  // deadlocked threads cannot be joined
    }
    feeder.join();
    EXPECT_EQ(1u, channel.count());  // the report went out during the callback
    channel.inject(0, rtpPacket(2));
    EXPECT_EQ(1, stopper.calls.load());
}
