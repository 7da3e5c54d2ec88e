#include "streamsvr/session/DataSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/StreamSessionTestUtil.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

struct CFactory
{
    ITransformat* make(int src, int dst)
    {
        ++calls;
        if (src == 2 && dst == 50)
            return new CFakeTransformat(0);
        if (src == 2 && dst == 51)
            return new CFakeTransformat(2);
        return nullptr;
    }
    int calls = 0;
};

class CMediaAdapterStub : public IMediaAdapter
{
public:
    int inputFrame(int, const CMediaFrame&) override { return 0; }
    int outputFrame(int, CMediaFrame&) override { return -1; }
    void release() override {}
};

class DataSinkTest : public ::testing::Test
{
protected:
    void SetUp() override { m_sink = CDataSink::create(); }
    void TearDown() override
    {
        if (m_sink)
            m_sink->destroy();
        EXPECT_EQ(0, CFakeTransformat::alive.load());
    }
    int init(bool statistics = true, int src = packetRtp)
    {
        return m_sink->init(src, MediaParameter(), CDataSink::TransformatCreateProc(&CFactory::make, &m_factory),
                            statistics);
    }
    CDataSink::PacketProc proc(CCollector& c) { return CDataSink::PacketProc(&CCollector::onData, &c); }
    int put(int index, const Bytes& b)
    {
        CMediaFrame f = frameOf(b);
        return m_sink->putPacket(index, f);
    }
    MediaTrackInfo info(int index)
    {
        MediaTrackInfo i;
        std::memset(&i, 0xAB, sizeof i);
        EXPECT_EQ(0, m_sink->getTrackInfo(index, &i));
        return i;
    }

    CDataSink* m_sink = nullptr;
    CFactory m_factory;
};

}  // namespace

TEST_F(DataSinkTest, NothingIsDeliveredBeforeInit)
{
    CCollector c;
    ASSERT_EQ(0, m_sink->attach(packetRtp, proc(c)));
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, put(0, rtpPacket(1))); });
    EXPECT_NE(std::string::npos, log.find("data sink has not been initilized!")) << log;
    EXPECT_EQ(0u, c.count());
}

TEST_F(DataSinkTest, SameTypeTwiceIsRefusedBeforeAndAfterInit)
{
    CCollector a, b;
    EXPECT_EQ(0, m_sink->attach(packetRtp, proc(a)));
    EXPECT_EQ(-1, m_sink->attach(packetRtp, proc(b)));
    ASSERT_EQ(0, init());
    EXPECT_EQ(-1, m_sink->attach(packetRtp, proc(b)));
    EXPECT_EQ(0, m_sink->attach(51, proc(b)));
    EXPECT_EQ(-1, m_sink->attach(51, proc(b)));
    EXPECT_EQ(1, m_factory.calls);
    EXPECT_EQ(0, m_sink->detach(51));
    EXPECT_EQ(-1, m_sink->detach(51));
    EXPECT_EQ(-1, m_sink->attach(77, proc(b)));  // nobody converts to 77
}

TEST_F(DataSinkTest, TheSourceTypeGetsThePacketItselfAndInitOnlyOnce)
{
    CCollector c;
    std::vector<std::uint8_t*> seen;
    ASSERT_EQ(0, m_sink->attach(packetRtp, proc(c)));
    ASSERT_EQ(0, init());
    EXPECT_EQ(0, init(false, packetOwnFrames));  // changes nothing
    CMediaFrame f = frameOf(rtpPacket(7));
    ASSERT_EQ(0, m_sink->putPacket(3, f));
    std::vector<CCollector::Item> items = c.items();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(3, items[0].channel);
    EXPECT_EQ(rtpPacket(7), items[0].bytes);
    EXPECT_EQ(7, info(3).lastSequence);  // statistics stayed on
}

TEST_F(DataSinkTest, ATransformatWithoutFramesDoesNotStopTheOthers)
{
    CCollector none, two, raw;
    ASSERT_EQ(0, m_sink->attach(50, proc(none)));
    ASSERT_EQ(0, m_sink->attach(51, proc(two)));
    ASSERT_EQ(0, init());
    ASSERT_EQ(0, m_sink->attach(packetRtp, proc(raw)));
    ASSERT_EQ(0, put(0, rtpPacket(1)));
    ASSERT_EQ(0, put(0, rtpPacket(2)));
    EXPECT_EQ(0u, none.count());
    EXPECT_EQ(4u, two.count());
    EXPECT_EQ(2u, raw.count());
}

TEST_F(DataSinkTest, FailedInitKeepsWhatWasMovedAndCanBeRetried)
{
    CCollector a, b;
    ASSERT_EQ(0, m_sink->attach(51, proc(a)));
    ASSERT_EQ(0, m_sink->attach(77, proc(b)));
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, init()); });
    EXPECT_NE(std::string::npos, log.find("get_transformat 2 to 77 for m_stream_sink failed.")) << log;
    EXPECT_EQ(-1, put(0, rtpPacket(1)));
    EXPECT_EQ(-1, init());  // 51 is converted already: not made a second time
    EXPECT_EQ(1, CFakeTransformat::alive.load());
}

struct LossCase
{
    const char* name;
    std::vector<std::uint16_t> seqs;
    std::uint32_t lost;
};

class DataSinkLoss : public DataSinkTest, public ::testing::WithParamInterface<LossCase>
{
};

TEST_P(DataSinkLoss, CountsGapsInBothPacketForms)
{
    ASSERT_EQ(0, init());
    const LossCase& c = GetParam();
    for (std::uint16_t s : c.seqs) {
        ASSERT_EQ(0, put(0, rtpPacket(s)));
        ASSERT_EQ(0, put(1, interleaved(rtpPacket(s), 2)));
    }
    for (int track = 0; track < 2; ++track) {
        MediaTrackInfo i = info(track);
        EXPECT_EQ(c.lost, i.lostSinceLastRead) << c.name << " track " << track;
        EXPECT_EQ(c.lost, i.lostTotal) << c.name;
        EXPECT_EQ(c.seqs.back(), i.lastSequence) << c.name;
        // Only the since-last-read word is cleared.
        MediaTrackInfo again = info(track);
        EXPECT_EQ(0u, again.lostSinceLastRead);
        EXPECT_EQ(c.lost, again.lostTotal);
        EXPECT_EQ(0u, again.ssrc);  // not the sink's to write
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DataSinkLoss,
                         ::testing::Values(LossCase{"gap", {100, 101, 104}, 2}, LossCase{"reordered", {104, 103}, 0},
                                           LossCase{"wrap", {65535, 1}, 1}, LossCase{"wrap_to_0", {65535, 0}, 0},
                                           LossCase{"first", {500}, 0}, LossCase{"repeat", {9, 9, 10}, 0}),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

TEST_F(DataSinkTest, InterleavedBlocksAndShortDataAreReadSafely)
{
    ASSERT_EQ(0, init());
    // Several blocks in one packet: each sequence counts.
    Bytes multi = interleaved(rtpPacket(10));
    for (std::uint16_t s : {11, 14}) {
        Bytes b = interleaved(rtpPacket(s));
        multi.insert(multi.end(), b.begin(), b.end());
    }
    ASSERT_EQ(0, put(0, multi));
    MediaTrackInfo i = info(0);
    EXPECT_EQ(14, i.lastSequence);
    EXPECT_EQ(2u, i.lostTotal);

    // A block claiming more than is there ends the walk before it.
    Bytes cut = interleaved(rtpPacket(20));
    Bytes claim = interleaved(rtpPacket(30, 1, 200));
    claim.resize(40);
    cut.insert(cut.end(), claim.begin(), claim.end());
    ASSERT_EQ(0, put(1, cut));
    EXPECT_EQ(20, info(1).lastSequence);

    // Up to 12 bytes are no RTP packet: nothing is read as a sequence.
    for (const Bytes& b : {Bytes{0x80}, Bytes{0x80, 0x60}, Bytes{0x80, 0x60, 0x00}, Bytes{'$'}, Bytes{'$', 0, 0},
                           Bytes{0x80, 0x60, 0x01, 0x02}, Bytes(12, 0x80)})
        ASSERT_EQ(0, put(2, b));
    EXPECT_EQ(0, info(2).lastSequence);
    ASSERT_EQ(0, put(2, rtpPacket(0x0102)));
    EXPECT_EQ(0x0102, info(2).lastSequence);
    // Out of range indexes are refused.
    EXPECT_EQ(-1, put(8, rtpPacket(1)));
    EXPECT_EQ(-1, put(-1, rtpPacket(1)));
}

TEST_F(DataSinkTest, TrackInfoNeedsStatistics)
{
    ASSERT_EQ(0, init(false));
    ASSERT_EQ(0, put(0, rtpPacket(5)));
    MediaTrackInfo i;
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_sink->getTrackInfo(0, &i)); });
    EXPECT_NE(std::string::npos, log.find("invalid use of data sink's get track info!")) << log;
}

TEST_F(DataSinkTest, OptionsAndMediaAdapter)
{
    std::uint32_t word = 1;
    std::uint8_t flag = 1;
    EXPECT_EQ(0, m_sink->setOption(CDataSink::optionSumVerify, &word, 4));
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_sink->setOption(CDataSink::optionRtpNonstandard, &word, 4)); });
    EXPECT_NE(std::string::npos, log.find("invalid MEDIA_SESSION_RTP_NONSTANDARD len:4")) << log;
    EXPECT_EQ(0, m_sink->setOption(CDataSink::optionRtpNonstandard, &flag, 1));
    EXPECT_EQ(-1, m_sink->setOption(CDataSink::optionSumVerify, nullptr, 4));
    EXPECT_EQ(-1, m_sink->setOption(CDataSink::optionSumVerify, &word, 0));
    EXPECT_EQ(-1, m_sink->setOption(2, &word, 4));

    CMediaAdapterStub first, second;
    EXPECT_EQ(0, m_sink->setMediaAdapter(MediaAdapterPtr(&first, [](IMediaAdapter*) {})));
    EXPECT_EQ(-1, m_sink->setMediaAdapter(MediaAdapterPtr(&second, [](IMediaAdapter*) {})));
}

TEST_F(DataSinkTest, AProcedureThatDetachesFromItsOwnCallGetsNoMore)
{
    // As a session closed from inside its frame callback does: the walk in
    // progress must not use the erased entry or its destroyed transformat.
    struct Self
    {
        CDataSink* sink = nullptr;
        int type = 0;
        int calls = 0;
        void onData(int, CMediaFrame&)
        {
            ++calls;
            EXPECT_EQ(0, sink->detach(type));
            EXPECT_EQ(-1, sink->detach(type));  // already gone for callers
        }
    };
    Self two;
    two.sink = m_sink;
    two.type = 51;  // two frames per packet: the second must not come
    CCollector raw;
    ASSERT_EQ(0, init());
    ASSERT_EQ(0, m_sink->attach(51, CDataSink::PacketProc(&Self::onData, &two)));
    ASSERT_EQ(0, m_sink->attach(packetRtp, proc(raw)));
    ASSERT_EQ(0, put(0, rtpPacket(1)));
    EXPECT_EQ(1, two.calls);
    EXPECT_EQ(1u, raw.count());
    EXPECT_EQ(0, CFakeTransformat::alive.load());  // destroyed once the walk was over
    ASSERT_EQ(0, put(0, rtpPacket(2)));
    EXPECT_EQ(1, two.calls);
    EXPECT_EQ(2u, raw.count());
    // The type can be attached again once the walk is over.
    CCollector again;
    EXPECT_EQ(0, m_sink->attach(51, proc(again)));
    ASSERT_EQ(0, put(0, rtpPacket(3)));
    EXPECT_EQ(2u, again.count());
}

// Procedures run after the sink's lock is left: the counters the reports
// read, and other calls into the sink, never wait for a slow procedure;
// a detach on another thread waits for the call in progress, and nothing
// comes after it.
TEST_F(DataSinkTest, ASlowProcedureHoldsNoLockOthersNeed)
{
    Gate gate;
    ASSERT_EQ(0, init());
    ASSERT_EQ(0, m_sink->attach(packetRtp, CDataSink::PacketProc(&Gate::onData, &gate)));
    gate.open = true;
    ASSERT_EQ(0, put(0, rtpPacket(100)));  // the first sequence counts nothing
    gate.open = false;
    gate.entered = 0;
    std::thread feeder([&] { put(0, rtpPacket(103)); });
    ASSERT_TRUE(LumaTest::waitUntil([&] { return gate.entered.load() == 1; }));

    std::atomic<bool> read{false};
    MediaTrackInfo t = MediaTrackInfo();
    std::thread reporter([&] {
        EXPECT_EQ(0, m_sink->getTrackInfo(0, &t));
        read = true;
    });
    EXPECT_TRUE(LumaTest::waitUntil([&] { return read.load(); }, 2000));
    CCollector other;
    EXPECT_EQ(0, m_sink->attach(50, proc(other)));  // neither waits

    std::atomic<bool> detached{false};
    std::thread stopper([&] {
        EXPECT_EQ(0, m_sink->detach(packetRtp));
        detached = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(detached.load());  // the call in progress ends first
    gate.open = true;
    feeder.join();
    reporter.join();
    stopper.join();
    EXPECT_EQ(2u, t.lostTotal);
    EXPECT_EQ(0, put(0, rtpPacket(104)));
    EXPECT_EQ(1, gate.entered.load());
}

TEST_F(DataSinkTest, ADestroyFromInsideAProcedureEndsTheSinkAfterItsWalk)
{
    struct Self
    {
        CDataSink* sink = nullptr;
        int calls = 0;
        void onData(int, CMediaFrame&)
        {
            ++calls;
            sink->destroy();
        }
    };
    Self self;
    self.sink = m_sink;
    CCollector raw;
    ASSERT_EQ(0, init());
    ASSERT_EQ(0, m_sink->attach(51, CDataSink::PacketProc(&Self::onData, &self)));  // two frames per packet
    ASSERT_EQ(0, m_sink->attach(packetRtp, proc(raw)));
    ASSERT_EQ(0, put(0, rtpPacket(1)));
    m_sink = nullptr;  // gone with the walk
    EXPECT_EQ(1, self.calls);   // its second frame does not come
    EXPECT_EQ(1u, raw.count());  // delivered before the destroy (lower type)
    EXPECT_EQ(0, CFakeTransformat::alive.load());
}

// Packets that are none of the track's between its packets count no loss:
// not version 2, a CSRC list or padding past the end, two bytes, another
// source. A real gap still counts, and a source that goes on is taken on its
// second packet, its numbers from there.
TEST_F(DataSinkTest, StrayPacketsBetweenTheTracksCountNoLoss)
{
    ASSERT_EQ(0, init());
    Bytes version0 = rtpPacket(900);
    version0[0] = 0x00;
    Bytes csrc = rtpPacket(901);
    csrc[0] |= 0x0F;
    Bytes padding = rtpPacket(902);
    padding[0] |= 0x20;
    padding.back() = 0xFF;
    const Bytes strays[] = {version0, csrc, padding, Bytes{0x80, 96}, rtpPacket(3000, 0x0BADF00D)};
    for (bool dollar : {false, true}) {
        SCOPED_TRACE(dollar ? "'$' units" : "datagrams");
        int track = dollar ? 1 : 0;
        std::uint16_t seq = 100;
        for (const Bytes& stray : strays) {
            ASSERT_EQ(0, put(track, dollar ? interleaved(rtpPacket(seq++)) : rtpPacket(seq++)));
            ASSERT_EQ(0, put(track, dollar ? interleaved(stray) : stray));
        }
        MediaTrackInfo i = info(track);
        EXPECT_EQ(0u, i.lostTotal);
        EXPECT_EQ(104, i.lastSequence);
        // A gap of the track's own.
        ASSERT_EQ(0, put(track, rtpPacket(107)));
        EXPECT_EQ(2u, info(track).lostTotal);
        // Another source that goes on: counted from its second packet.
        ASSERT_EQ(0, put(track, rtpPacket(40, 0x0BADF00D)));
        ASSERT_EQ(0, put(track, rtpPacket(41, 0x0BADF00D)));
        ASSERT_EQ(0, put(track, rtpPacket(43, 0x0BADF00D)));
        i = info(track);
        EXPECT_EQ(43, i.lastSequence);
        EXPECT_EQ(3u, i.lostTotal);
    }
}
