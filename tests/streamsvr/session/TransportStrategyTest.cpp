// The transport strategy over a real adaptation policy and stream channel.
#include <gtest/gtest.h>

#include <thread>

#include "support/StreamSessionTestUtil.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"
#include "streamsvr/session/TransportStrategy.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace Orvane::NetAutoAdaptor;
using namespace SessionTest;

namespace {

// The words are, in order, the preset number, flags, longest queue delay, data length and
// threshold, as the preset test reads them back from the policy. Words not given stay 0.
TransStrategyConfig preset(int n, int w1 = 0, int w2 = 0, int w3 = 0, int w4 = 0)
{
    TransStrategyConfig c = TransStrategyConfig();
    c.words[0] = n;
    c.words[1] = w1;
    c.words[2] = w2;
    c.words[3] = w3;
    c.words[4] = w4;
    return c;
}

// Each call makes a new wrapper, so a level or push time set through one is not shared with
// another wrapper.
MediaFramePtr wrap(const CMediaFrame& f) { return MediaFramePtr(new CNAAMediaFrameImpl(f)); }

// Takes every budget whole and records the bytes.
struct Sink
{
    // Runs on a handler thread, hence the lock. Returning len tells the caller that the whole
    // budget was used; the test then waits for the total number of bytes.
    int consume(MediaFramePtr& f, int len, bool, const UserInfo&)
    {
        std::lock_guard<std::mutex> g(mutex);
        bytes.insert(bytes.end(), f->getBuffer(), f->getBuffer() + len);
        ++calls;
        return len;
    }
    CTransportStrategy::FrameProc proc() { return CTransportStrategy::FrameProc(&Sink::consume, this); }
    std::mutex mutex;
    Bytes bytes;
    int calls = 0;
};

// Sets the number of handlers for one test. The assistance is shared by the process, so it is
// cleared first and again at the end; a count of 0 leaves it without handlers. Tests declare this
// before the strategy, so it is destroyed after it.
struct Handlers
{
    explicit Handlers(int count) { CAssistanceImp::instance()->uninit(); if (count) CAssistanceImp::instance()->init(count, 2); }
    ~Handlers() { CAssistanceImp::instance()->uninit(); }
};

} // namespace

TEST(TransportStrategy, EveryOperationWaitsForInit)
{
    CTransportStrategy s;
    MediaFramePtr f = wrap(frameOf(Bytes(4, 1)));
    TransStrategyConfig c = preset(1);
    NAAConfig n = defaultNAAConfig();
    ChannelInfo info = ChannelInfo();
    struct Case
    {
        const char* text;
        std::function<int()> call;
    } cases[] = {
        {"CTransportStrategy::pushFrame>>> not initialized.", [&] { return s.pushFrame(f); }},
        {"CTransportStrategy::setFrameCallback>>> not initialized.", [&] { return s.setFrameCallback(CTransportStrategy::FrameProc()); }},
        {"CTransportStrategy::setChannelStrategy>>> not initialized.", [&] { return s.setChannelStrategy(&info); }},
        {"CTransportStrategy::setTransStrategy>>> not initialized.", [&] { return s.setTransStrategy(&c); }},
        {"CTransportStrategy::configTransStrategy>>> not initialized.", [&] { return s.configTransStrategy(&n); }},
        {"CTransportStrategy::setAlgorithm>>> not initialized.", [&] { return s.setAlgorithm(1); }},
        {"CTransportStrategy::Start>>> not initialized.", [&] { return s.Start(); }},
        {"CTransportStrategy::Pause>>> not initialized.", [&] { return s.Pause(); }},
        {"CTransportStrategy::close>>> not initialized.", [&] { return s.close(); }},
        {"CTransportStrategy::resetbuffer>>> not initialized.", [&] { return s.resetbuffer(); }},
        {"CTransportStrategy::resetbuffer>>> not initialized.", [&] { return s.frameSize(0); }},
    };
    for (const Case& k : cases) {
        // Starts at 0 so that the -1 has to come from the call itself.
        int ret = 0;
        std::string out = LumaTest::captureStderr([&] { ret = k.call(); });
        EXPECT_EQ(-1, ret) << k.text;
        EXPECT_TRUE(has(out, k.text)) << out;
    }
    // Kept out of the table because only its result is checked, not a log text.
    EXPECT_EQ(-1, s.setBufferStrategy(1));
}

TEST(TransportStrategy, PresetsAndTheirRewrite)
{
    CTransportStrategy s;
    // Preset 0 is accepted, but the strategy logs it as undefined and runs preset 1 instead.
    std::string out = LumaTest::captureStderr([&] { ASSERT_EQ(0, s.init(0, HdlNone, SendModeSync, preset(0), nullptr, nullptr)); });
    EXPECT_TRUE(has(out, "User option StreamStrategy is not define,optionStrategy:0!"));
    EXPECT_TRUE(has(out, "chn_info.hdlPolicy=0 , chn_info.sendMode=2"));
    EXPECT_EQ(1, s.currentStrategy());

    struct Case
    {
        // c is what the caller passes, applied the preset number expected afterwards, and the
        // other fields what the policy should then hold.
        TransStrategyConfig c;
        int applied;
        std::uint32_t flags;
        int delay, length, threshold;
    } cases[] = {
        // Extra flags outside the encoder bits (no encoder is present).
        {preset(6, 0x2, 0, 64), 1, 0x102, 8000, 64, 2000},
        {preset(3, 0x4, 999, 0, 999), 3, 0x104, 8000, 0, 2000},
        {preset(5, 0x0, 6000, 32, 1500), 5, 0x0, 6000, 32, 1500},
    };
    // The loop variable is not const because setTransStrategy writes the number it chose back into
    // the caller's record. In the first row 6 becomes 1. Presets 1 and 3 add 0x100 to the flags
    // and fix delay and threshold at 8000 and 2000, so the 999s of the second row are lost; preset
    // 5 takes its values as given.
    for (Case& k : cases) {
        LumaTest::captureStderr([&] { EXPECT_EQ(0, s.setTransStrategy(&k.c)); });
        EXPECT_EQ(k.applied, k.c.words[0]);
        EXPECT_EQ(k.applied, s.currentStrategy());
        NAAConfig n = NAAConfig();
        s.policy()->getConfig(&n);
        EXPECT_EQ(k.flags, n.flags);
        EXPECT_EQ(k.delay, n.maxQueueDelay);
        EXPECT_EQ(k.length, n.maxDataLength);
        EXPECT_EQ(k.threshold, n.threshold);
        EXPECT_EQ(2000, n.statSlot);
        EXPECT_EQ(20000, n.resumeSlot);
    }
    // A preset the policy refuses (threshold above the delay) keeps the current number.
    TransStrategyConfig bad = preset(5, 0x100, 1000, 0, 5000);
    EXPECT_EQ(-1, s.setTransStrategy(&bad));
    EXPECT_EQ(5, s.currentStrategy());

    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, s.setAlgorithm(-1)); });
    EXPECT_TRUE(has(out, "CTransportStrategy::setAlgorithm>>> invalid parameter."));
    // Only the negative number is refused here; both 0x20 and 3 pass.
    EXPECT_EQ(0, s.setAlgorithm(0x20));
    EXPECT_EQ(0, s.setAlgorithm(3));
}

TEST(TransportStrategy, IdentitiesCountUpUnlessGiven)
{
    CTransportStrategy a, b, c;
    ASSERT_EQ(0, a.init(0, HdlNone, SendModeSync, preset(1), nullptr, nullptr));
    ASSERT_EQ(0, b.init(0, HdlNone, SendModeSync, preset(1), nullptr, nullptr));
    UserInfo ia = UserInfo(), ib = UserInfo(), ic = UserInfo();
    a.policy()->getIdentity(&ia);
    b.policy()->getIdentity(&ib);
    // Only the difference is compared, because earlier tests in the same process may already have
    // used up numbers.
    EXPECT_EQ(ia.channelId + 1, ib.channelId);
    EXPECT_EQ(1, ia.uid);
    EXPECT_EQ(0, ia.streamType);
    // An identity given by the caller must reach the policy unchanged and is not replaced by a
    // counted one.
    UserInfo given = {7, 1, 9, {1, 2, 3, 4, 5}};
    ASSERT_EQ(0, c.init(0, HdlNone, SendModeSync, preset(1), &given, nullptr));
    c.policy()->getIdentity(&ic);
    EXPECT_EQ(0, std::memcmp(&given, &ic, sizeof given));
}

TEST(TransportStrategy, StartingWithoutHandlerThreadsFailsAndLeavesItStopped)
{
    Handlers none(0);
    CTransportStrategy s;
    Sink sink;
    // Setting up needs no handler; the lack of one shows only in Start, which must leave the
    // strategy in its stopped state so that pushFrame and Pause still refuse.
    ASSERT_EQ(0, s.init(0, HdlNone, SendModeSync, preset(1), nullptr, nullptr));
    ASSERT_EQ(0, s.setFrameCallback(sink.proc()));
    EXPECT_EQ(-1, s.Start());
    EXPECT_FALSE(s.started());
    MediaFramePtr f = wrap(frameOf(Bytes(4, 1)));
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, s.pushFrame(f)); });
    EXPECT_TRUE(has(out, "CTransportStrategy::pushFrame>>> channel is not start."));
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, s.Pause()); });
    EXPECT_TRUE(has(out, "CTransportStrategy::Pause>>> channel is not start."));
}

TEST(TransportStrategy, FramesGoThroughThePolicyToTheCallback)
{
    Handlers one(1);
    CTransportStrategy s;
    Sink sink;
    ASSERT_EQ(0, s.init(0, HdlNone, SendModeSync, preset(1), nullptr, nullptr));
    // An empty callback is refused even after init. The real one is set before Start, so the first
    // frame already has somewhere to go.
    EXPECT_EQ(-1, s.setFrameCallback(CTransportStrategy::FrameProc()));
    ASSERT_EQ(0, s.setFrameCallback(sink.proc()));
    ASSERT_EQ(0, s.Start());
    EXPECT_TRUE(s.started());

    CMediaFrame frame = typedFrame(Bytes{1, 2, 3, 4, 5}, 'I');
    MediaFramePtr f = wrap(frame);
    // Level 0 is below what the strategy works with; pushFrame raises it to 1 for this 'I' frame
    // and stamps the push time on the same object.
    f->setLevel(0);
    std::uint64_t before = Infra::CTime::getCurrentMilliSecond();
    EXPECT_EQ(0, s.pushFrame(f));
    EXPECT_EQ(1, f->getLevel());
    EXPECT_GE(f->getPushTime(), before);
    // The callback runs on the handler's thread, so the bytes may come after pushFrame has
    // returned.
    ASSERT_TRUE(LumaTest::waitUntil([&] {
        std::lock_guard<std::mutex> g(sink.mutex);
        return sink.bytes.size() == 5;
    }));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5}), sink.bytes);

    // Paused: pushes fail without a word.
    ASSERT_EQ(0, s.Pause());
    EXPECT_TRUE(s.paused());
    MediaFramePtr g = wrap(frameOf(Bytes(3, 7)));
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, s.pushFrame(g)); });
    EXPECT_FALSE(has(out, "channel is not start"));
    ASSERT_EQ(0, s.Start());
    // The frame refused during the pause is accepted after the restart, so the refusal left it
    // usable.
    EXPECT_EQ(0, s.pushFrame(g));
    // sink was declared after s and is destroyed before it, so the channel is closed while sink
    // still exists.
    EXPECT_EQ(0, s.close());
}
