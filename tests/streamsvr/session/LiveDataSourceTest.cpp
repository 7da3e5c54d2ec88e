// The live data source against a stream driven by the test.
#include <gtest/gtest.h>

#include "support/StreamSessionTestUtil.h"
#include "streamsvr/session/LiveDataSource.h"
#include "streamsvr/session/TransformatChannel.h"

using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Stands in for the application's stream factory. It records the ids asked for and hands back the
// same stream on each call, or null when none was set.
struct Creator
{
    ILiveStreamSource* make(const char* id)
    {
        ids.push_back(id);
        return stream;
    }
    LiveStreamCreateProc proc() { return LiveStreamCreateProc(&Creator::make, this); }
    FakeLiveStream* stream = nullptr;
    std::vector<std::string> ids;
};

// One live source as the manager hands it out (one reference per session).
struct Fixture
{
    // The stream is made here but reaches the source only when a test calls init with
    // creator.proc().
    explicit Fixture(int packetType = 0) : source(new CLiveDataSource("cam/1")), destroyed(0)
    {
        creator.stream = stream = new FakeLiveStream(packetType, &destroyed);
    }
    ~Fixture()
    {
        // destroy() refuses while sessions are still counted, so the references a test left are
        // first used up by stop calls that name no real channel or consumer.
        while (source->stopRefCount() > 0)
            source->stop(-1, DataSourceDataProc(), nullptr);
        EXPECT_EQ(0, source->destroy());
    }
    CLiveDataSource* source;
    FakeLiveStream* stream;
    Creator creator;
    std::atomic<int> destroyed;
};

} // namespace

// Goes through init's failures in turn: an empty callback, a factory that returns null, and a
// stream that refuses. Status stays 0 after the first and is 1 after the final success.
TEST(LiveDataSource, InitCreatesTheStreamOnce)
{
    Fixture fx;
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->init(LiveStreamCreateProc())); });
    EXPECT_TRUE(has(out, "invalid proc."));
    EXPECT_EQ(0, fx.source->status());

    // Its stream pointer is null, so the factory is called but delivers nothing.
    Creator none;
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->init(none.proc())); });
    EXPECT_TRUE(has(out, "create stream failed, stream id:cam/1"));

    // A refused stream init keeps the stream; the next init reuses it.
    fx.stream->initResult = -1;
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->init(fx.creator.proc())); });
    EXPECT_TRUE(has(out, "init stream failed. stream id:cam/1"));
    fx.stream->initResult = 0;
    EXPECT_EQ(0, fx.source->init(fx.creator.proc()));
    // One factory call against two init calls on the stream shows that the retry did not create a
    // second one.
    EXPECT_EQ(1u, fx.creator.ids.size());
    EXPECT_EQ("cam/1", fx.creator.ids[0]);
    EXPECT_EQ(2, fx.stream->inits.load());
    EXPECT_EQ(1, fx.source->status());
}

// start has two conditions, tested one at a time: the stream must have raised its event, and
// setPacketAttr must have made a channel for the requested packet type.
TEST(LiveDataSource, StartNeedsTheStreamsReadyEventAndAChannelOfTheType)
{
    Fixture fx;
    fx.source->addRef();
    Consumer c;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    // The channel for type 0 exists already, so the absent event is the sole reason for this
    // refusal.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->start(0, c.proc(), nullptr)); });
    EXPECT_TRUE(has(out, "live data source user process crushed!"));

    fx.stream->raise(0, "v=0\r\n");
    // The event has now arrived, but just type 0 was set up. The log must name both the wanted
    // type and those present.
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->start(2, c.proc(), nullptr)); });
    EXPECT_TRUE(has(out, "cannot find dst_packet 2 from channel_map"));
    EXPECT_TRUE(has(out, "channel_map has 0"));
    // Neither refused start may have reached the stream.
    EXPECT_EQ(0, fx.stream->starts.load());

    EXPECT_EQ(0, fx.source->start(0, c.proc(), nullptr));
    EXPECT_EQ(1, fx.stream->starts.load());
    EXPECT_TRUE(fx.source->streamStarted());
}

// The fake raises event 0 from within its own init, so the source must take a callback before that
// init has returned. Status is then 2 straight away, not 1.
TEST(LiveDataSource, AnEventRaisedInsideInitLetsStartSucceed)
{
    Fixture fx;
    fx.source->addRef();
    fx.stream->eventInInit = 0;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    EXPECT_EQ(2, fx.source->status());
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    Consumer c;
    EXPECT_EQ(0, fx.source->start(0, c.proc(), nullptr));
}

// Registering does not replay anything by itself; the next init does, once for each listener added
// since. The steps add listeners one by one and check that earlier ones hear nothing twice.
TEST(LiveDataSource, LateRegistrantsHearTheLastEventAtTheirInitOnce)
{
    Fixture fx;
    EventLog first, second, third;
    ASSERT_EQ(0, fx.source->registerEventProc(first.proc()));
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    fx.stream->raise(0, "sdp-a");
    fx.stream->raise(12, "sdp-b");
    fx.stream->raise(2, "sdp-c");  // a new parameter, not a new last event
    EXPECT_EQ((std::vector<int>{0, 12, 2}), first.snapshot());

    // Still empty after registration: the replay belongs to the init that follows.
    ASSERT_EQ(0, fx.source->registerEventProc(second.proc()));
    EXPECT_TRUE(second.snapshot().empty());
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    // Last event 12: replayed after a 0, both with the stored parameter.
    EXPECT_EQ((std::vector<int>{0, 12}), second.snapshot());
    // Event 12 came with "sdp-b", but the replay carries the newest parameter, which event 2
    // brought.
    EXPECT_EQ("sdp-c", second.texts[1]);
    // The later init calls serve listeners; the stream itself was initialised once.
    EXPECT_EQ(1, fx.stream->inits.load());

    ASSERT_EQ(0, fx.source->registerEventProc(third.proc()));
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    // second stays at two entries, so this init replayed to third alone.
    EXPECT_EQ(2u, second.snapshot().size());
    EXPECT_EQ((std::vector<int>{0, 12}), third.snapshot());

    // Unregistered before its init: never replayed to.
    EventLog fourth;
    ASSERT_EQ(0, fx.source->registerEventProc(fourth.proc()));
    // The return value is the number of listeners left: first, second and third.
    EXPECT_EQ(3, fx.source->unRegisterEventProc(fourth.proc()));
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    EXPECT_TRUE(fourth.snapshot().empty());
}

// A consumer joining a running stream cannot decode until a key frame comes, so start asks the
// stream for one. Here the stream refuses, and start reports that without undoing the attachment.
TEST(LiveDataSource, AFurtherConsumerAsksForAKeyFrame)
{
    Fixture fx;
    fx.source->addRef();
    fx.source->addRef();
    fx.stream->eventInInit = 0;
    fx.stream->supportIFrame = false;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    Consumer a, b;
    // Succeeds although key frames are unsupported, so the first consumer does not depend on that
    // request.
    ASSERT_EQ(0, fx.source->start(0, a.proc(), nullptr));
    // -1 here does not mean "not attached": a caller that gets it still has a consumer to stop.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->start(0, b.proc(), nullptr)); });
    EXPECT_TRUE(has(out, "setIFrame failed."));
    EXPECT_EQ(1, fx.stream->iframes.load());
    // b was attached all the same and receives frames.
    fx.stream->deliver(1, typedFrame(Bytes(4, 9), 'I'));
    EXPECT_EQ(1u, a.count());
    EXPECT_EQ(1u, b.count());
    // The index given to deliver reaches the consumer unchanged, and the 'I' frame arrives with
    // level 1.
    EXPECT_EQ(1, a.indexes[0]);
    EXPECT_EQ(1, a.frames[0].getLevel());
}

// Follows two sessions that share one channel through their shutdown. In both, release() comes
// before stop(), and the stream must run until the second stop.
TEST(LiveDataSource, TheStreamStopsWhenTheLastSessionStops)
{
    Fixture fx;
    fx.stream->eventInInit = 0;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    // A second call for the same packet type, with different middle arguments, extends the
    // existing channel, so the count stays 1.
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 1, 2, TransformatCreateProc(), 1400));
    EXPECT_EQ(1u, fx.source->channelCount());
    Consumer a, b;
    fx.source->addRef();
    fx.source->addRef();
    ASSERT_EQ(0, fx.source->start(0, a.proc(), nullptr));
    ASSERT_EQ(0, fx.source->start(0, b.proc(), nullptr));

    // Session a: released and stopped; b still holds a reference.
    fx.source->release();
    fx.source->stop(0, a.proc(), nullptr);
    EXPECT_EQ(0, fx.stream->stops.load());
    // Session b still counts, so destroy() must refuse and leave the source usable.
    EXPECT_EQ(-1, fx.source->destroy());

    fx.source->release();
    fx.source->stop(0, b.proc(), nullptr);
    // The last stop also removes the channels, so nothing of the old setup remains for a later
    // start.
    EXPECT_EQ(1, fx.stream->stops.load());
    EXPECT_FALSE(fx.source->streamStarted());
    EXPECT_EQ(0u, fx.source->channelCount());
    EXPECT_EQ(0, fx.source->stopRefCount());
    // With the channel gone, a repeated stop is logged and has no channel to act on.
    std::string out = LumaTest::captureStderr([&] { fx.source->stop(0, b.proc(), nullptr); });
    EXPECT_TRUE(has(out, "can't find this channel, dstPacketType:0."));
    fx.source->addRef();  // the fixture's stop brings it back to 0
}

// The source fills in just the ssrc and must leave the other fields to the caller.
TEST(LiveDataSource, TrackInfoTakesTheSsrcFromTheStream)
{
    Fixture fx;
    fx.stream->eventInInit = 0;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 1, 2, TransformatCreateProc(), 1400));
    MediaTrackInfo info;
    // A fill pattern makes any write visible: the whole struct is compared byte by byte with a
    // copy taken before the call.
    std::memset(&info, 0xEE, sizeof info);
    MediaTrackInfo before = info;
    EXPECT_EQ(0, fx.source->getTrackInfo(&info, 1, 0));
    EXPECT_EQ(0, std::memcmp(&info, &before, sizeof info));  // the stream gave no values

    // One value per index, so index 1 must give 0x22.
    fx.stream->trackValues = {0x11, 0x22, 0x33};
    EXPECT_EQ(0, fx.source->getTrackInfo(&info, 1, 0));
    EXPECT_EQ(0x22u, info.ssrc);
    // Putting the old ssrc back lets the same byte comparison prove that no other field changed.
    info.ssrc = before.ssrc;
    EXPECT_EQ(0, std::memcmp(&info, &before, sizeof info));
    EXPECT_EQ(0, fx.source->getTrackInfo(&info, 9, 0));  // out of the array: untouched
}

// Compares a packet type with no conversion from the stream's type 0, which must leave no channel
// behind, with type 0 itself, which needs no conversion.
TEST(LiveDataSource, ConversionFailureAndUserTransformats)
{
    Fixture fx(0);
    fx.stream->eventInInit = 0;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->setPacketAttr(8, 0, 0, TransformatCreateProc(), 1400)); });
    EXPECT_TRUE(has(out, "get transformat failed! src Type: 0, dst Type:8"));
    // The channel's pointer is handed out as a 64-bit integer, so it is cast back before use
    // below.
    std::int64_t address = 0;
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->getTransformatChannel(8, &address)); });
    EXPECT_TRUE(has(out, "get TransforamtChnannel failed for type = 8"));
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    EXPECT_EQ(0, fx.source->getTransformatChannel(0, &address));
    EXPECT_NE(0, address);
    // Source and destination type are equal, so the channel exists but holds no converter.
    EXPECT_EQ(nullptr, reinterpret_cast<CTransformatChannel*>(address)->transformat());
}

// Init was not called, so there is no stream to ask and these calls must fail without touching
// one. With no references counted, destroy() succeeds at once.
TEST(LiveDataSource, NoStreamNoAttributes)
{
    CLiveDataSource* s = new CLiveDataSource("none");
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, s->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400)); });
    EXPECT_TRUE(has(out, "m_live_stream is null"));
    EXPECT_EQ(-1, s->enableMedia(0));
    EXPECT_EQ(-1, s->disableMedia(0));
    EXPECT_EQ(0, s->destroy());
}
