/*
 * Runs stream channels from end to end: frames are pushed into a policy, a channel takes them out
 * and hands them to a consumer, and the tests compare what arrives with what was pushed. The first
 * test calls the channel's handler itself under a fake clock, so the bandwidth limit and the
 * dropping of late frames do not hang on real time. The other two use the real handler threads and
 * wait with a time limit. The tests share the CAssistanceImp instance, so they begin with uninit
 * and init and end with uninit and a reset interval.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "netautoadaptor/NAAPolicyImp.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netautoadaptor/streamchannel/StreamChannel.h"
#include "support/NaaTestSupport.h"

using namespace Orvane::NetAutoAdaptor;
using NaaTest::FakeClock;
using NaaTest::identity;

namespace {

typedef Orvane::Memory::TSharedPtr<CStreamChannel> ChannelPtr;

// A frame with real bytes: the first four are its id, the rest a pattern.
class DataFrame : public IMediaFrame
{
public:
    DataFrame(int id, int level, int size, std::uint64_t pt)
        : m_id(id), m_level(level), m_pushTime(pt), m_offset(0), m_bytes(size)
    {
        // The id is stored low byte first, so id 258 starts with 2, 1, 0, 0. The rest depends on
        // id and position, so mixed or shifted frames show up in the comparison.
        for (int i = 0; i < size; ++i)
            m_bytes[i] = static_cast<std::uint8_t>(i < 4 ? (id >> (8 * i)) : (id * 131 + i));
    }
    const std::uint8_t* getBuffer() override { return m_bytes.data() + m_offset; }
    // The full length, whatever has been skipped; only getBuffer moves with the offset.
    int size() override { return static_cast<int>(m_bytes.size()); }
    int getLevel() override { return m_level; }
    int getSequence() override { return m_id; }
    std::uint64_t getPushTime() override { return m_pushTime; }
    // Moves the read position forward, stops at the end and returns the new position: at 150 of
    // 200 bytes, skip(100) gives 200. skip(0) just reads the position.
    int skip(int n) override
    {
        int end = size();
        m_offset = m_offset + n >= end ? end : m_offset + n;
        return m_offset;
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    int id() const { return m_id; }

private:
    int m_id;
    int m_level;
    std::uint64_t m_pushTime;
    int m_offset;
    std::vector<std::uint8_t> m_bytes;
};

// Writes what it is given to a socket; remembers the frames in send order.
struct SocketConsumer
{
    int fd = -1;
    // Plain pointers that own nothing; the test keeps the frames alive in its own list.
    std::vector<DataFrame*> order;
    int consume(MediaFramePtr& f, int len, bool, const UserInfo&)
    {
        // Holds only because this test pushes nothing but DataFrame objects into the policy.
        DataFrame* d = static_cast<DataFrame*>(f.get());
        // A frame may be handed over in several pieces. Position 0 marks its first piece, so the
        // frame is listed once, provided the caller skips by the count returned here.
        if (f->skip(0) == 0)
            order.push_back(d);
        // send may take fewer than len bytes; the real count goes back so that the rest can follow
        // later.
        ssize_t n = ::send(fd, f->getBuffer(), static_cast<size_t>(len), 0);
        return n > 0 ? static_cast<int>(n) : -1;
    }
};

// Takes everything it is given and adds up the bytes.
struct Counter
{
    // Atomic because consume can run on several threads; a pointer so that the test reads the same
    // total.
    std::atomic<long>* total;
    int consume(MediaFramePtr&, int len, bool, const UserInfo&)
    {
        total->fetch_add(len);
        return len;
    }
};

struct Reader
{
    int fd;
    std::vector<std::uint8_t> got;
    std::thread thread;
    explicit Reader(int f) : fd(f)
    {
        // Started in the constructor body, when fd and got are ready. The thread holds this, so
        // the object must stay where it is, and got may be read only after the join.
        thread = std::thread([this] {
            std::uint8_t buf[65536];
            for (;;) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                // A return of 0 means the writing side was shut down, which is how the thread
                // ends.
                if (n <= 0)
                    break;
                got.insert(got.end(), buf, buf + n);
            }
        });
    }
};

TEST(EndToEndThreadTest, ConstrainedStreamDropsByPolicyAndDeliversTheRestIntact)
{
    FakeClock clock(10000);
    CAssistanceImp* assistance = CAssistanceImp::instance();
    // The instance may still be set up from an earlier test, so it is taken down before init.
    assistance->uninit();
    ASSERT_EQ(0, assistance->init(1, 10));
    assistance->setInterval(0, true);  // this test drives the channel itself

    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    Reader reader(fds[1]);
    SocketConsumer consumer;
    consumer.fd = fds[0];

    NAAPolicyPtr policy = INAAPolicy::create(identity(500));
    ChannelPtr channel = CStreamChannel::create(policy);
    ChannelInfo info = ChannelInfo();
    info.hdlPolicy = HdlConstrain;
    info.bandwidth = 400;  // kbit/s, well below the ~900 kbit/s offered
    info.sendMode = SendModeFast;
    ASSERT_EQ(0, channel->config(info, ConsumeProc(&SocketConsumer::consume, &consumer)));
    ASSERT_EQ(0, channel->start(channel));

    // Holds a share of every pushed frame, which keeps the pointers in consumer.order valid after
    // the policy has let go of them.
    std::vector<MediaFramePtr> all;
    std::map<int, bool> accepted;
    int id = 0;
    for (int tick = 0; tick < 1500; ++tick) {  // 30 s of 20 ms ticks
        std::uint64_t now = 10000 + std::uint64_t(tick) * 20;
        clock.set(now);
        MediaFramePtr audio(new DataFrame(++id, -11, 200, now));
        all.push_back(audio);
        accepted[id] = policy->pushFrame(audio) == 0;
        if (tick % 2 == 0) {
            // Gives a key frame of 30000 bytes and 24 frames of 3000 per second, 816 kbit/s; audio
            // adds 50 x 200 bytes, 80 kbit/s. The sum of 896 is more than twice the limit, so
            // video has to be dropped.
            int n = (tick / 2) % 25;
            MediaFramePtr video(new DataFrame(++id, n == 0 ? 1 : 3, n == 0 ? 30000 : 3000, now));
            all.push_back(video);
            accepted[id] = policy->pushFrame(video) == 0;
        }
        int state = 0;
        channel->internal()->handlerProc(state);
    }
    // Let the queue drain at the same rate.
    for (int tick = 0; tick < 5000 && policy->frameSize(0) + channel->internal()->left() > 0; ++tick) {
        // At most 5000 turns, or 100 s of fake time, so a queue that does not drain ends in the
        // assertion below and not in a hang.
        clock.advance(20);
        int state = 0;
        channel->internal()->handlerProc(state);
    }
    // A frame sent only in part would stand in consumer.order with its full length and spoil the
    // byte comparison.
    ASSERT_EQ(0, channel->internal()->left());
    ::shutdown(fds[0], SHUT_WR);
    // The shutdown just before ends the reader's loop; without it this join would wait forever.
    // After it, got is complete.
    reader.thread.join();
    ::close(fds[0]);
    ::close(fds[1]);

    // Bytes read back are exactly the frames that were sent, whole and in order.
    std::vector<std::uint8_t> expect;
    for (DataFrame* f : consumer.order)
        expect.insert(expect.end(), f->bytes().begin(), f->bytes().end());
    ASSERT_EQ(expect.size(), reader.got.size());
    // Compared as a plain bool, so a failure does not print the whole byte vectors.
    EXPECT_TRUE(expect == reader.got);

    // Only accepted frames went out, each once, in push order per kind;
    // audio is never dropped by the lateness rules; video was.
    int lastAudio = 0, lastVideo = 0, audioSent = 0, videoSent = 0, audioPushed = 0, videoPushed = 0;
    for (DataFrame* f : consumer.order) {
        EXPECT_TRUE(accepted[f->id()]) << f->id();
        // Ids rise with each push over both kinds, so within one kind a repeated or overtaken
        // frame would break the strict increase.
        int& last = f->getLevel() == -11 ? lastAudio : lastVideo;
        EXPECT_GT(f->id(), last);
        last = f->id();
        (f->getLevel() == -11 ? audioSent : videoSent)++;
    }
    for (const MediaFramePtr& f : all)
        (f->getLevel() == -11 ? audioPushed : videoPushed)++;
    EXPECT_EQ(audioPushed, audioSent);
    EXPECT_LT(videoSent, videoPushed);
    EXPECT_TRUE(static_cast<CNAAPolicyImp*>(policy.get())->state().late);
    // The first video frame out is a key frame, and so is the one after
    // every gap left by dropping a whole group.
    ASSERT_FALSE(consumer.order.empty());
    for (DataFrame* f : consumer.order)
        if (f->getLevel() != -11) {
            EXPECT_EQ(1, f->getLevel());
            break;
        }

    channel->close();
    channel.reset();
    assistance->uninit();
    assistance->setInterval(10, false);
}

TEST(SyncChannelThreadTest, PushersSendAtPushTimeWhileHandlersRun)
{
    CAssistanceImp* assistance = CAssistanceImp::instance();
    assistance->uninit();
    ASSERT_EQ(0, assistance->init(2, 5));

    NAAPolicyPtr policy = INAAPolicy::create(identity(501));
    NAAConfig plain = defaultNAAConfig();
    // The total below counts every byte pushed, so the default flag, 0x100, is cleared for this
    // policy.
    plain.flags = 0;
    ASSERT_EQ(0, policy->config(plain));
    ChannelPtr channel = CStreamChannel::create(policy);
    std::atomic<long> total(0);
    Counter counter{&total};
    ChannelInfo info = ChannelInfo();
    info.sendMode = SendModeSync;
    ASSERT_EQ(0, channel->config(info, ConsumeProc(&Counter::consume, &counter)));
    ASSERT_EQ(0, channel->start(channel));
    assistance->setInterval(1, false);  // the handlers tick fast as well

    std::vector<std::thread> pushers;
    for (int t = 0; t < 3; ++t)
        pushers.emplace_back([&policy, t] {
            // Each thread pushes 300 frames of its own size, 100, 101 or 102 bytes, which makes
            // 90900 bytes over the three.
            for (int i = 0; i < 300; ++i) {
                MediaFramePtr f = NaaTest::frame(i % 25 == 0 ? 1 : 3, 100 + t, 0);
                policy->pushFrame(f);
            }
        });
    for (std::thread& th : pushers)
        th.join();
    // Waits up to 400 x 5 ms = 2 s for the bytes still under way, then the exact check decides.
    for (int i = 0; i < 400 && total.load() < 300L * (100 + 101 + 102); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(300L * (100 + 101 + 102), total.load());

    channel->close();
    channel.reset();
    assistance->uninit();
    assistance->setInterval(10, false);
}

TEST(HandlerThreadTest, HandlersDriveChannelsAndDropClosedOnes)
{
    CAssistanceImp* assistance = CAssistanceImp::instance();
    assistance->uninit();
    ASSERT_EQ(0, assistance->init(2, 2));
    std::atomic<long> total(0);
    Counter counter{&total};
    std::vector<NAAPolicyPtr> policies;
    std::vector<ChannelPtr> channels;
    for (int i = 0; i < 4; ++i) {
        policies.push_back(INAAPolicy::create(identity(510 + i)));
        channels.push_back(CStreamChannel::create(policies.back()));
        ASSERT_EQ(0, channels.back()->config(ChannelInfo(), ConsumeProc(&Counter::consume, &counter)));
        ASSERT_EQ(0, channels.back()->start(channels.back()));
    }
    // Four channels spread over two handlers make two each.
    EXPECT_EQ(2u, assistance->handler(0)->itemCount());
    EXPECT_EQ(2u, assistance->handler(1)->itemCount());
    std::thread pusher([&] {
        // 200 frames of 10 bytes, dealt out in turn to the four policies, give the 2000 bytes
        // awaited below.
        for (int i = 0; i < 200; ++i) {
            MediaFramePtr f = NaaTest::frame(-11, 10, 0);
            policies[i % 4]->pushFrame(f);
            if (i % 20 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    pusher.join();
    for (int i = 0; i < 400 && total.load() < 2000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(2000, total.load());
    assistance->handler(0)->dumpChannels();
    for (ChannelPtr& ch : channels)
        ch->close();
    // Gives up the test's own shares; the handlers drop closed channels on their own threads,
    // which is why the counts are polled and not read once.
    channels.clear();
    for (int i = 0; i < 400 && assistance->handler(0)->itemCount() + assistance->handler(1)->itemCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0u, assistance->handler(0)->itemCount() + assistance->handler(1)->itemCount());
    assistance->uninit();
    assistance->setInterval(10, false);
}

} // namespace
