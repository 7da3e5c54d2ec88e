/*
 * Tests how a stream channel takes frames from its policy, passes them to a consume procedure and
 * keeps the unsent rest in hand for the next step. Each step continues the frame in hand, or pops
 * a new one, asks the configured pacer for a budget and advances the read offset by what was
 * taken. Start, pause and close decide whether a step sends at all. The handlers that would
 * normally make the steps belong to a singleton, so the fixture sets it up for each test and
 * restores it afterwards.
 */
#include <gtest/gtest.h>

#include "netautoadaptor/Constrain.h"
#include "netautoadaptor/Uniform.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netautoadaptor/streamchannel/StreamChannel.h"
#include "support/FakePolicy.h"
#include "support/NaaTestSupport.h"

using namespace Orvane::NetAutoAdaptor;
using NaaTest::Consumer;
using NaaTest::FakePolicy;
using NaaTest::frame;
using NaaTest::LogCapture;

namespace {

typedef Orvane::Memory::TSharedPtr<CStreamChannel> ChannelPtr;

// Handlers exist but never run (interval 0), so each test drives the
// channel's handler procedure itself.
class StreamChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CAssistanceImp* a = CAssistanceImp::instance();
        // init is refused while handlers exist, so anything left by another test is removed first.
        a->uninit();
        ASSERT_EQ(0, a->init(1, 10));
        // Without the force flag 0 would be raised to 1 and the handlers would run.
        a->setInterval(0, true);
        fake = new FakePolicy;
        policy = NAAPolicyPtr(fake);
        channel = CStreamChannel::create(policy);
        ASSERT_TRUE(channel.get() != nullptr);
    }
    void TearDown() override
    {
        // The channel is released before the handlers, and the interval goes back to 10 because
        // later tests share the singleton.
        channel.reset();
        CAssistanceImp::instance()->uninit();
        CAssistanceImp::instance()->setInterval(10, false);
    }

    ChannelInfo info(std::uint32_t hdl = HdlNone, std::uint32_t send = SendModeNormal, std::uint32_t bw = 0)
    {
        // Value initialisation zeroes the fields not set below, among them srcMode, which the dump
        // test expects to read as SrcModeRT.
        ChannelInfo i = ChannelInfo();
        i.hdlPolicy = hdl;
        i.sendMode = send;
        i.bandwidth = bw;
        i.keyLevel = 1;
        return i;
    }

    int step()
    {
        // Starts at -1, so a handler procedure that failed to report a state would show up in
        // lastState.
        int state = -1;
        int sent = channel->internal()->handlerProc(state);
        lastState = state;
        return sent;
    }

    // Not owned here: the policy member keeps the object alive, and this pointer only gives access
    // to its counters.
    FakePolicy* fake = nullptr;
    NAAPolicyPtr policy;
    ChannelPtr channel;
    Consumer consumer;
    int lastState = -1;
};

TEST_F(StreamChannelTest, UnpacedLargeFrameInSixteenKiBCalls)
{
    ASSERT_EQ(0, channel->config(info(), consumer.proc()));
    ASSERT_EQ(0, channel->start(channel));
    consumer.take = 1000;
    MediaFramePtr big = frame(1, 40000);
    fake->add(big);
    fake->add(frame(3, 500));
    // 40000 bytes start three blocks of 16 KiB, so the consumer is called three times and takes
    // 1000 each time. Each call offers the whole rest of the frame, not one block.
    EXPECT_EQ(3000, step());
    EXPECT_EQ(2, lastState);
    EXPECT_EQ(3u, consumer.calls.size());
    EXPECT_EQ(40000, consumer.calls[0].len);
    EXPECT_FALSE(consumer.calls[0].all);
    EXPECT_EQ(37000, channel->internal()->left());
    // skip(0) moves nothing and returns the current read offset.
    EXPECT_EQ(3000, big->skip(0));
    EXPECT_EQ(1, fake->pops);
    consumer.calls.clear();
    EXPECT_EQ(3000, step());  // continues from the read offset, no pop
    EXPECT_EQ(37000, consumer.calls[0].len);
    EXPECT_EQ(1, fake->pops);
}

TEST_F(StreamChannelTest, ConsumeResultsTable)
{
    struct Case
    {
        int result;
        int sent;
        int left;
        int offset;
    } cases[] = {
        {-1, 2000, 0, 2000},   // the rest of the budget is skipped as sent
        {0, 0, 2000, 0},       // nothing taken
        {2001, 0, 2000, 0},    // more than allowed: not counted
        {-2, 0, 2000, 0},      // other negatives end the step
        {500, 500, 1500, 500}, // unpaced: one call per started 16 KiB
    };
    ASSERT_EQ(0, channel->config(info(), consumer.proc()));
    ASSERT_EQ(0, channel->start(channel));
    for (const Case& c : cases) {
        MediaFramePtr f = frame(1, 2000);
        fake->reset();
        fake->add(f);
        fake->add(frame(2, 10));
        consumer.useResult = true;
        consumer.result = c.result;
        // Drop any frame left in hand from the previous case.
        while (channel->internal()->left() != 0) {
            consumer.result = -1;
            step();
            consumer.result = c.result;
        }
        // Popping may have changed the queue during the clean-up, so it is filled again and the
        // measured step starts with the 2000-byte frame.
        fake->reset();
        fake->add(f);
        fake->add(frame(2, 10));
        EXPECT_EQ(c.sent, step()) << c.result;
        EXPECT_EQ(c.left, channel->internal()->left()) << c.result;
        EXPECT_EQ(c.offset, f->skip(0)) << c.result;
    }
    // After -1 the next step pops the next frame.
    consumer.result = -1;
    while (channel->internal()->left() != 0)
        step();
    int pops = fake->pops;
    consumer.useResult = false;
    // The rest of the discarded frame is not offered again; the step pops the 10-byte frame and
    // sends it whole.
    EXPECT_EQ(10, step());
    EXPECT_EQ(pops + 1, fake->pops);
}

TEST_F(StreamChannelTest, StateTable)
{
    LogCapture log;
    EXPECT_EQ(-1, channel->start(channel));  // no consume procedure yet
    EXPECT_TRUE(LogCapture::contains("chn:5,stream:1, consume proc is empty!"));
    EXPECT_EQ(-1, channel->config(info(), ConsumeProc()));
    ASSERT_EQ(0, channel->config(info(), consumer.proc()));

    // Pausing outside the running state only logs: it returns 0 and leaves the state as it was.
    EXPECT_EQ(0, channel->pause());
    EXPECT_TRUE(LogCapture::contains("Can't pause a channel not in running state!"));
    EXPECT_EQ(CStreamChannel::stateCreated, channel->internal()->state());

    ChannelPtr other = CStreamChannel::create(policy);
    // The argument has to refer to the same channel the call is made on.
    EXPECT_EQ(-1, channel->start(other));
    EXPECT_TRUE(LogCapture::contains("chn:5,stream:1, different object!"));

    ASSERT_EQ(0, channel->start(channel));
    EXPECT_EQ(CStreamChannel::stateRunning, channel->internal()->state());
    EXPECT_EQ(0, channel->start(channel));
    EXPECT_TRUE(LogCapture::contains("This channel already started!"));

    consumer.take = 100;
    MediaFramePtr inHand = frame(1, 300);
    fake->add(inHand);
    EXPECT_EQ(100, step());
    // 200 bytes of the frame are still in hand, and they must survive the pause.
    EXPECT_EQ(0, channel->pause());
    EXPECT_EQ(CStreamChannel::statePaused, channel->internal()->state());
    EXPECT_EQ(0, step());
    EXPECT_EQ(3, lastState);
    fake->add(frame(2, 50));  // queued during the pause
    EXPECT_EQ(0, channel->start(channel));
    // Resuming empties the policy queue, so the 50-byte frame queued meanwhile is gone. The count
    // of 1 also shows that the first start did not reset it.
    EXPECT_EQ(1, fake->resets);
    EXPECT_EQ(0u, fake->queued());
    EXPECT_EQ(100, step());  // the frame in hand continues
    EXPECT_EQ(200, inHand->skip(0));

    EXPECT_EQ(0, channel->close());
    EXPECT_EQ(0, step());
    EXPECT_EQ(0, lastState);
    // Closing is final: a closed channel can't be started again, and a later pause leaves it
    // closed.
    EXPECT_EQ(-1, channel->start(channel));  // no abort: refused
    EXPECT_TRUE(LogCapture::contains("chn:5,stream1, assert This channel already closed!"));
    EXPECT_EQ(0, channel->pause());
    EXPECT_EQ(CStreamChannel::stateClosed, channel->internal()->state());
}

TEST_F(StreamChannelTest, StartFailsWithoutHandlersInEveryMode)
{
    CAssistanceImp::instance()->uninit();
    for (std::uint32_t mode : {SendModeNormal, SendModeFast, SendModeSync}) {
        ChannelPtr ch = CStreamChannel::create(policy);
        ASSERT_EQ(0, ch->config(info(HdlNone, mode), consumer.proc()));
        // This message goes to stderr and not through the log, so it is captured there, around the
        // start call alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, ch->start(ch)) << mode;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("Please initialize Assistance first")) << err;
        EXPECT_EQ(CStreamChannel::stateCreated, ch->internal()->state());
        // A failed start must leave nothing behind: no procedure attached to the policy, the state
        // still created, and no handler index used up.
        EXPECT_TRUE(fake->sync.empty());
    }
    EXPECT_EQ(0u, CAssistanceImp::instance()->nextIndex());
}

TEST_F(StreamChannelTest, SyncModeAttachesAndDetaches)
{
    ASSERT_EQ(0, channel->config(info(HdlNone, SendModeSync), consumer.proc()));
    // Configuring sync mode already changes the shared interval, before the channel is started.
    EXPECT_EQ(50, CAssistanceImp::instance()->getInterval());
    ASSERT_EQ(0, channel->start(channel));
    ASSERT_FALSE(fake->sync.empty());
    EXPECT_EQ(0, channel->close());
    EXPECT_TRUE(fake->sync.empty());
}

TEST_F(StreamChannelTest, FastModeMakesUpToTenSteps)
{
    ASSERT_EQ(0, channel->config(info(HdlNone, SendModeFast), consumer.proc()));
    ASSERT_EQ(0, channel->start(channel));
    for (int i = 0; i < 12; ++i)
        fake->add(frame(2, 100));
    // One handler call makes ten rounds of one 100-byte frame each; the two left over wait for the
    // next call.
    EXPECT_EQ(1000, step());
    EXPECT_EQ(10, fake->pops);
    EXPECT_EQ(200, step());
}

TEST_F(StreamChannelTest, BothPacersAskedOnlyUniformMade)
{
    ASSERT_EQ(0, channel->config(info(HdlUniform | HdlConstrain, SendModeNormal, 1000), consumer.proc()));
    // Uniform takes precedence when both are asked for, and the bandwidth of 1000 then creates no
    // constraining pacer.
    EXPECT_NE(nullptr, channel->internal()->uniform());
    EXPECT_EQ(nullptr, channel->internal()->constrain());
    ASSERT_EQ(0, channel->start(channel));
    fake->add(frame(1, 3000));  // key level: 4 slices at 25 fps -> 750 < 1400: 2 slices
    EXPECT_EQ(1400, step());
    EXPECT_FALSE(consumer.calls.back().all);
    EXPECT_EQ(1600, step());
    // The flag is set only with the slice that finishes the frame; the last slice carries the
    // remainder, 3000 - 1400.
    EXPECT_TRUE(consumer.calls.back().all);
    EXPECT_EQ(0, step());
}

TEST_F(StreamChannelTest, ConstrainWithZeroBandwidthSendsNothing)
{
    NaaTest::FakeClock clock;
    ASSERT_EQ(0, channel->config(info(HdlConstrain, SendModeNormal, 0), consumer.proc()));
    ASSERT_EQ(0, channel->start(channel));
    fake->add(frame(1, 3000));
    EXPECT_EQ(0, step());
    // A new window brings nothing either, since the budget is 0, and the consumer is not even
    // called.
    clock.advance(1000);
    EXPECT_EQ(0, step());
    EXPECT_TRUE(consumer.calls.empty());

    // 1000 kbit/s: 64000 bytes per 500 ms, unused bytes given back.
    ASSERT_EQ(0, channel->config(info(HdlConstrain, SendModeNormal, 1000), consumer.proc()));
    fake->add(frame(2, 100000));
    consumer.take = 40000;
    EXPECT_EQ(3000, step());  // the frame in hand first
    // 61000 bytes of the window are left and offered, the consumer takes 40000, and the unused
    // 21000 go back to the window for the next step.
    EXPECT_EQ(40000, step());
    EXPECT_EQ(21000, step());  // what the window has left
    EXPECT_EQ(0, step());
    // One more than 500 ms opens a new window; the frame has 100000 - 61000 = 39000 bytes left.
    clock.advance(501);
    EXPECT_EQ(39000, step());
}

TEST_F(StreamChannelTest, FrameRateReReadOnEveryHundredAndSecondPop)
{
    ASSERT_EQ(0, channel->config(info(HdlUniform), consumer.proc()));
    ASSERT_EQ(0, channel->start(channel));
    int reads = fake->fpsReads;  // one at config
    for (int i = 0; i < 101; ++i) {
        // At 100 bytes each frame fits one slice, so each step finishes its frame and the next one
        // pops again.
        fake->add(frame(2, 100));
        step();
    }
    EXPECT_EQ(reads, fake->fpsReads);
    fake->fps = 50;
    fake->add(frame(2, 100));
    step();
    EXPECT_EQ(reads + 1, fake->fpsReads);
    // The new rate is also handed to the pacer, not just read from the policy.
    EXPECT_EQ(50, channel->internal()->uniform()->fps());
}

TEST_F(StreamChannelTest, UniformAddedWithAFrameInHandStillSendsIt)
{
    ASSERT_EQ(0, channel->config(info(), consumer.proc()));
    ASSERT_EQ(0, channel->start(channel));
    consumer.take = 1000;
    fake->add(frame(2, 5000));
    EXPECT_EQ(1000, step());
    // The frame in hand was popped before the pacer existed, so the pacer has no plan for it; the
    // remaining 4000 bytes must still go out.
    ASSERT_EQ(0, channel->config(info(HdlUniform), consumer.proc()));
    consumer.take = 100000;
    int total = 0;
    // The limit of ten rounds ends the test if nothing is sent.
    for (int i = 0; i < 10 && channel->internal()->left() > 0; ++i)
        total += step();
    EXPECT_EQ(4000, total);
}

TEST_F(StreamChannelTest, DumpConfigInformation)
{
    // Both fields are sets of bits and print each name they contain, while an unknown source mode
    // prints as SrcInvalid.
    ChannelInfo i = info(HdlUniform | HdlConstrain, SendModeFast | SendModeSync, 2048);
    i.srcMode = 9;
    ASSERT_EQ(0, channel->config(i, consumer.proc()));
    LogCapture log;
    channel->internal()->dumpConfigInformation();
    for (const char* line : {"-      naastat channel config information      -\n", "-ChannelId    :5\n",
                             "-StreamType   :1\n", "-Uid          :9\n", "-HandlePolicy :HdlUniform HdlConstrain\n",
                             "-SrcMode      :SrcInvalid\n", "-Bandwidth    :2048 kbps\n", "-KeyLevel     :1\n",
                             "-SendMode     :SendModeFast SendModeSync\n",
                             "-      naastat policy config information       -\n", "-StreamType           :Aux\n",
                             "-Policy(DropFrame)    :YES\n", "-Policy(AdjustBitrate):NO\n",
                             "-MaxDelay             :8000(ms)\n", "-MaxDataLength        :0(Kbyte)\n",
                             "-ResumeSlot           :20000(ms)\n"})
        EXPECT_TRUE(LogCapture::contains(line)) << line << LogCapture::text();
    EXPECT_EQ(6u, LogCapture::count("------------------------------------------------\n"));
    LogCapture::clear();
    ASSERT_EQ(0, channel->config(info(), consumer.proc()));
    channel->internal()->dumpConfigInformation();
    EXPECT_TRUE(LogCapture::contains("-HandlePolicy :HdlNone \n"));
    EXPECT_TRUE(LogCapture::contains("-SendMode     :SendModeNormal \n"));
    EXPECT_TRUE(LogCapture::contains("-SrcMode      :SrcModeRT\n"));
}

TEST(AssistanceTest, IntervalClampsAndRoundRobin)
{
    CAssistanceImp* a = CAssistanceImp::instance();
    a->uninit();
    struct Case
    {
        int value;
        bool force;
        // Unforced values are held between 1 and 40; forced ones are stored unchanged, including
        // 0.
        int stored;
    } cases[] = {{0, false, 1}, {41, false, 40}, {-3, false, 1}, {25, false, 25}, {50, true, 50}, {0, true, 0}};
    for (const Case& c : cases) {
        a->setInterval(c.value, c.force);
        EXPECT_EQ(c.stored, a->getInterval());
    }
    ASSERT_EQ(0, a->init(3, 10));
    // A second init is refused and the three handlers stay.
    EXPECT_EQ(-1, a->init(2, 10));
    a->setInterval(0, true);  // handlers never start: the items just pile up
    NAAPolicyPtr policy(new FakePolicy);
    std::vector<Orvane::Memory::TSharedPtr<CStreamChannel>> channels;
    // Channels go to handler index % 3, so the fourth and fifth become the second items of
    // handlers 0 and 1.
    std::size_t expect[] = {1, 1, 1, 2, 2};
    for (int i = 0; i < 5; ++i) {
        channels.push_back(CStreamChannel::create(policy));
        EXPECT_EQ(0, a->addChannel(channels.back(), ChannelHandlerProc(), ChannelDumpProc()));
        EXPECT_EQ(expect[i], a->handler(i % 3)->itemCount()) << i;
    }
    // The index keeps counting past the number of handlers; the modulo is applied when a handler
    // is chosen.
    EXPECT_EQ(5u, a->nextIndex());
    a->setInterval(20, false);
    // The change reaches existing handlers, which hold the interval multiplied by 1000.
    EXPECT_EQ(20000, a->handler(1)->interval());
    a->uninit();
    EXPECT_EQ(0u, a->handlerCount());
    a->setInterval(10, false);
}

} // namespace
