// The VOD data source against a recorded stream driven by the test.
#include <gtest/gtest.h>

#include "support/StreamSessionTestUtil.h"
#include "streamsvr/session/TransformatChannel.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/VodDataSource.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Checks a VOD data source by standing in for the recorded stream beneath it. Each test hands the
// fake to the source through a creator callback, and the fake stores the event and data callbacks
// it receives. The test then plays the stream's part, raising events and pushing frames through
// those callbacks, while the fake records what the source asks of it. Calls follow an order the
// tests also probe: init, then the packet attributes, then start, with stop ending the source's
// use.
class FakeVodStream : public IVodStream
{
public:
    int init(const EventProc& p) override
    {
        // Kept so that a test can raise eventReady or eventPlayComplete itself, at the exact point
        // it wants.
        eventProc = p;
        return initResult;
    }
    int start(const DataProc& p) override
    {
        // Saved at start, so a test may push frames through dataProc after the source has started,
        // not before.
        dataProc = p;
        calls.push_back("start");
        return 0;
    }
    int stop() override { calls.push_back("stop"); return 0; }
    int enableMedia(int) override { return 0; }
    int disableMedia(int) override { return 0; }
    void destroy() override
    {
        // The counter is optional, but the delete is not: the object must come from new and must
        // not be touched after this call.
        if (destroyed)
            ++*destroyed;
        delete this;
    }
    int getTrackInfo(int, MediaTrackInfo& out) override
    {
        // A recognisable value: finding it in the source's answer shows that the question reached
        // the stream.
        out.ssrc = 0xC0FFEE;
        return 0;
    }
    int pause() override { calls.push_back("pause"); return 0; }
    int resume() override { calls.push_back("resume"); return 0; }
    int setSpeed(float s) override { speed = s; return 0; }
    int getCurTime(Infra::CTime& out) override { out = current; return 0; }
    int getCurPos(std::int64_t& out) override { out = position; return 0; }
    // The fixed recording bounds against which the byte range test computes its clamped values.
    int getFileByteRange(std::int64_t& b, std::int64_t& e) override { b = 100; e = 9000; return 0; }
    int getFileTimeRange(Infra::CTime& b, Infra::CTime& e) override { b = fileBegin; e = fileEnd; return 0; }
    // Returns 1 rather than 0, yet the start that leads here is expected to return 0, so a
    // positive result must not surface as a failure.
    int playRepeat() override { calls.push_back("repeat"); return 1; }
    int seekByByte(std::int64_t p) override { seekByte = p; return 0; }
    int seekByTime(const Infra::CTime& t) override { seekTime = t; return 0; }
    int seekByIndex(int i) override { seekIndex = i; return 0; }
    int limitByByte(std::int64_t e) override { limitByte = e; return 0; }
    int limitByTime(const Infra::CTime& t) override { limitTime = t; return 0; }
    int getPacketType() override { return packetType; }
    void transportNotice(std::uint32_t a, std::uint32_t, std::uint32_t) override { notice = a; }

    EventProc eventProc;
    DataProc dataProc;
    int initResult = 0;
    int packetType = 0;
    int* destroyed = nullptr;
    std::vector<std::string> calls;
    float speed = 0;
    // Thirty seconds after fileBegin, which the time test expects back as 30000000 microseconds.
    Infra::CTime current = Infra::CTime(2024, 5, 1, 10, 0, 30);
    Infra::CTime fileBegin = Infra::CTime(2024, 5, 1, 10, 0, 0);
    Infra::CTime fileEnd = Infra::CTime(2024, 5, 1, 11, 0, 0);
    std::int64_t position = 500;
    // Starts at -1 so that a seek to byte 0 can be told from no seek at all.
    std::int64_t seekByte = -1, limitByte = -1;
    Infra::CTime seekTime, limitTime;
    // Starts at -100 because -1 is itself an index that a test passes to playByRange.
    int seekIndex = -100;
    std::uint32_t notice = 0;
};

// Stands for a user-supplied converter (the own interleaved form has no inner one).
struct UserTransformat : public ITransformat
{
    int putPacket(int, const CMediaFrame&) override { return 0; }
    // Reports no packet, which suffices because the test looks at whether a converter exists, not
    // at its output.
    int getPacket(int, CMediaFrame&) override { return -1; }
    void destroy() override { delete this; }
    static ITransformat* make(int, int) { return new UserTransformat; }
};

// Hands out one prepared stream whatever id is asked for. Left with its null default it plays a
// creation that fails. The proc is bound to this object, so the object has to live as long as the
// proc may be called.
struct Creator
{
    IVodStream* make(const char*) { return stream; }
    VodStreamCreateProc proc() { return VodStreamCreateProc(&Creator::make, this); }
    FakeVodStream* stream = nullptr;
};

struct Fixture
{
    explicit Fixture(const char* id = "rec/1") : source(new CVodDataSource(id))
    {
        creator.stream = stream = new FakeVodStream;
        stream->destroyed = &destroyed;
    }
    // The body runs before the members go, so the destroyed counter is still alive if the stream
    // is destroyed from here.
    ~Fixture() { source->destroy(); }
    CVodDataSource* source;
    FakeVodStream* stream;
    Creator creator;
    int destroyed = 0;
};

} // namespace

TEST(VodDataSource, InitAndAttributesNeedTheStream)
{
    Fixture fx;
    std::string out = LumaTest::captureStderr([&] {
        EXPECT_EQ(-1, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
        EXPECT_EQ(-1, fx.source->init(VodStreamCreateProc()));
    });
    EXPECT_TRUE(has(out, "have't init stream source yet"));
    EXPECT_TRUE(has(out, "stream create proc empty."));
    // Its stream is null, so make returns null and init has to fail. The init after it succeeds,
    // which shows that a failed creation does not spoil the source.
    Creator none;
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->init(none.proc())); });
    EXPECT_TRUE(has(out, "create stream failed, stream id:rec/1"));
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    ASSERT_NE(nullptr, fx.source->transformatChannel());
    // The channel exists although no converter was supplied, so the two have to be tested
    // separately.
    EXPECT_EQ(nullptr, fx.source->transformatChannel()->transformat());
    // A second attribute call keeps the channel.
    CTransformatChannel* ch = fx.source->transformatChannel();
    ASSERT_EQ(0, fx.source->setPacketAttr(2, 1, 2, TransformatCreateProc(), 1400));
    EXPECT_EQ(ch, fx.source->transformatChannel());
    MediaTrackInfo info = MediaTrackInfo();
    EXPECT_EQ(0, fx.source->getTrackInfo(&info, 0, 0));
    EXPECT_EQ(0xC0FFEEu, info.ssrc);
}

// All three cases supply a converter creator, so a missing converter is the source's own choice.
// The token address with destination 2 gets none, the same address with destination 1 gets one,
// and so does the plain address with destination 2.
TEST(VodDataSource, TokenPlaybackConvertsOnlyIntoTheInterleavedForm)
{
    struct Case
    {
        const char* id;
        int dst;
        bool transformat;
    } cases[] = {
        {"rtsp://cam/playback?token=1", 2, false},
        {"rtsp://cam/playback?token=1", 1, true},
        {"rtsp://cam/rec/1", 2, true},
    };
    initStreamSvrParseCreaterComponent();
    for (const Case& c : cases) {
        // A fresh source for each case, because a channel once made is kept by later attribute
        // calls and would carry over the previous result.
        Fixture fx(c.id);
        ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
        LumaTest::captureStderr([&] {
            EXPECT_EQ(0, fx.source->setPacketAttr(c.dst, 0, 0, TransformatCreateProc(&UserTransformat::make), 1400));
        });
        ASSERT_NE(nullptr, fx.source->transformatChannel());
        EXPECT_EQ(c.transformat, fx.source->transformatChannel()->transformat() != nullptr) << c.id << " " << c.dst;
    }
}

TEST(VodDataSource, StartStopPauseAndPlayComplete)
{
    Fixture fx;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    Consumer c;
    ASSERT_EQ(0, fx.source->start(0, c.proc(), nullptr));
    // A second start while playing is refused, and the call list below shows that it did not reach
    // the stream either.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->start(0, c.proc(), nullptr)); });
    EXPECT_TRUE(has(out, "vod stream has already been started"));

    ASSERT_EQ(0, fx.source->pause());
    EXPECT_EQ(CVodDataSource::statePaused, fx.source->state());
    // From the paused state, start turns into resume on the stream instead of a second start.
    ASSERT_EQ(0, fx.source->start(0, c.proc(), nullptr));
    fx.stream->eventProc(IVodStream::eventPlayComplete, MediaParameter());
    EXPECT_EQ(CVodDataSource::statePlayComplete, fx.source->state());
    // After play complete, start asks the stream to repeat.
    ASSERT_EQ(0, fx.source->start(0, c.proc(), nullptr));
    // Four entries for five start and pause calls that succeeded or failed above: the refused
    // start left no trace. The comparison comes before stop, which would add its own entry.
    EXPECT_EQ((std::vector<std::string>{"start", "pause", "resume", "repeat"}), fx.stream->calls);

    EXPECT_EQ(0, fx.source->stop(0, c.proc(), nullptr));
    // Stop is final: unlike pause or play complete, it leaves a source that cannot be started
    // again.
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->start(0, c.proc(), nullptr)); });
    EXPECT_TRUE(has(out, "vod stream has already been stopped"));
}

TEST(VodDataSource, KeyFramesOnlyDropsTheOthers)
{
    Fixture fx;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    Consumer c;
    ASSERT_EQ(0, fx.source->start(0, c.proc(), nullptr));
    std::int64_t b = 0, e = 0;
    // The last argument, 1, turns on key frames only; the other tests pass 0. Both range ends are
    // 0, which means open.
    ASSERT_EQ(0, fx.source->playByByte(&b, &e, 1.0f, 1));
    CMediaFrame p = typedFrame(Bytes(8, 1), 'P');
    CMediaFrame i = typedFrame(Bytes(8, 2), 'I');
    fx.stream->dataProc(0, p);
    fx.stream->dataProc(0, i);
    // A frame with no content, which must be logged and dropped without reaching the consumer.
    CMediaFrame bad;
    std::string out = LumaTest::captureStderr([&] { fx.stream->dataProc(0, bad); });
    EXPECT_TRUE(has(out, "vod stream invalid frame!"));
    // Three frames went in and one came out: the P frame was filtered and the empty one rejected.
    ASSERT_EQ(1u, c.count());
    EXPECT_EQ('I', c.frames[0].getType());
    EXPECT_EQ(1, c.frames[0].getLevel());
    fx.source->stop(0, c.proc(), nullptr);
}

TEST(VodDataSource, ByteRangesAreClampedToTheRecording)
{
    Fixture fx;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    struct Case
    {
        std::int64_t b, e;
        float speed;
        std::int64_t wantBegin, wantEnd, wantSeek;
    } cases[] = {
        {200, 800, 1.0f, 200, 800, 200},
        {50, 99999, 1.0f, 100, 9000, 100},
        {0, 0, 1.0f, 100, 9000, 100},   // created: open ends are the file's
        {0, 0, -1.0f, 100, 9000, 9000}, // backward seeks to the end
    };
    // Ready with byte mode: the recording's range comes from the stream.
    std::int64_t zero = 0;
    // The result is not checked, as the call is here to select byte mode before the ready event.
    // Without it the source would be in time mode, as in the time range test.
    LumaTest::captureStderr([&] { fx.source->playByByte(&zero, &zero, 1.0f, 0); });
    fx.stream->eventProc(IVodStream::eventReady, MediaParameter());
    for (const Case& c : cases) {
        // An ASSERT inside a lambda leaves the lambda alone, so the checks below still run after a
        // failure here.
        LumaTest::captureStderr([&] { ASSERT_EQ(0, fx.source->playByByte(&c.b, &c.e, c.speed, 0)); });
        std::int64_t b = 0, e = 0;
        fx.source->getByteRange(&b, &e);
        EXPECT_EQ(c.wantBegin, b);
        EXPECT_EQ(c.wantEnd, e);
        EXPECT_EQ(c.wantEnd, fx.stream->limitByte);
        EXPECT_EQ(c.wantSeek, fx.stream->seekByte);
        EXPECT_EQ(c.speed, fx.stream->speed);
    }
    EXPECT_EQ(CVodDataSource::playModeByte, fx.source->playMode());
    // Playing: an open begin is the stream's position.
    Consumer cons;
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    ASSERT_EQ(0, fx.source->start(0, cons.proc(), nullptr));
    // Before start a begin of 0 gave 100, the file's first byte. Now it has to give 500, what
    // getCurPos reports.
    std::int64_t open = 0, end = 700;
    LumaTest::captureStderr([&] { ASSERT_EQ(0, fx.source->playByByte(&open, &end, 1.0f, 0)); });
    EXPECT_EQ(500, fx.stream->seekByte);
    fx.source->stop(0, cons.proc(), nullptr);
}

TEST(VodDataSource, TimeRangesAndTheCurrentTime)
{
    Fixture fx;
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    fx.stream->eventProc(IVodStream::eventReady, MediaParameter());  // time mode
    DataSourceTime begin = {2024, 5, 1, 9, 0, 0};   // before the recording
    DataSourceTime end = {2024, 5, 1, 10, 30, 0};
    // The begin of 9:00 lies before the recording and is raised to 10:00, while the end of 10:30
    // lies inside and is kept.
    LumaTest::captureStderr([&] { ASSERT_EQ(0, fx.source->playByClock(&begin, &end, 1.0f, 0)); });
    EXPECT_TRUE(fx.stream->seekTime == fx.stream->fileBegin);
    EXPECT_TRUE(fx.stream->limitTime == Infra::CTime(2024, 5, 1, 10, 30, 0));
    // Seven numbers each: year, month, day, hour, minute, second and a last one that is 0 here.
    std::uint32_t b[7], e[7];
    ASSERT_EQ(0, fx.source->getClockRange(b, e));
    EXPECT_EQ((std::vector<std::uint32_t>{2024, 5, 1, 10, 0, 0, 0}), std::vector<std::uint32_t>(b, b + 7));
    EXPECT_EQ((std::vector<std::uint32_t>{2024, 5, 1, 10, 30, 0, 0}), std::vector<std::uint32_t>(e, e + 7));

    // Relative: 90 s after the start, open end.
    LumaTest::captureStderr([&] { ASSERT_EQ(0, fx.source->playByNpt(90500000, -1, 1.0f, 0)); });
    EXPECT_TRUE(fx.stream->seekTime == Infra::CTime(2024, 5, 1, 10, 1, 30));
    EXPECT_TRUE(fx.stream->limitTime == fx.stream->fileEnd);
    std::int64_t cur = 0, stop = 0;
    ASSERT_EQ(0, fx.source->getCurTime(&cur, &stop, 0));
    EXPECT_EQ(90000000, cur);  // not started: the play begin
    // Measured from the start of the recording: 10:00 to 11:00 is 3600 s.
    EXPECT_EQ(3600000000LL, stop);

    Consumer c;
    ASSERT_EQ(0, fx.source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    ASSERT_EQ(0, fx.source->start(0, c.proc(), nullptr));
    ASSERT_EQ(0, fx.source->getCurTime(&cur, &stop, 0));
    EXPECT_EQ(30000000, cur);  // the stream's time
    fx.source->stop(0, c.proc(), nullptr);
}

TEST(VodDataSource, IndexPlayAndNotices)
{
    Fixture fx;
    // Nothing has been initialised yet, so both play and pause must fail with a log line rather
    // than reach a stream.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->playByRange(3, 0, 1.0f)); });
    EXPECT_TRUE(has(out, "vod process_play failed!"));
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->pause()); });
    EXPECT_TRUE(has(out, "invalid process for user!"));
    ASSERT_EQ(0, fx.source->init(fx.creator.proc()));
    // Index play refuses a negative speed, although byte play accepts -1.0.
    EXPECT_EQ(-1, fx.source->playByRange(3, 0, -2.0f));
    EXPECT_EQ(0, fx.source->playByRange(3, 0, 2.0f));
    EXPECT_EQ(3, fx.stream->seekIndex);
    // Index -1 means carry on from the current place: the stream sees a resume as its latest call.
    EXPECT_EQ(0, fx.source->playByRange(-1, 0, 1.0f));
    EXPECT_EQ("resume", fx.stream->calls.back());
    EXPECT_EQ(CVodDataSource::playModeIndex, fx.source->playMode());
    // The first argument is the one that travels on to the stream's transportNotice.
    fx.source->onFrameSent(42, 0, 0);
    EXPECT_EQ(42u, fx.stream->notice);
    // This test never sets packet attributes, so there is no channel to update.
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, fx.source->updateMedia(MediaParameter())); });
    EXPECT_TRUE(has(out, "m_transformat_channel is NULL!"));
    // A VOD source refuses extra references; the live source in the send race test is the one that
    // sessions share.
    EXPECT_EQ(-1, fx.source->addRef());
}
