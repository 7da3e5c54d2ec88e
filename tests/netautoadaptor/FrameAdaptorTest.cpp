/*
 * Tests the wrapper that lets a stream server frame travel through the adaptor as one run of
 * bytes, head packet first and then the body. The unit tests move its read offset with skip() and
 * look at the span that getBuffer() and remaining() describe. The end-to-end test pushes wrapped
 * frames into a policy, lets a channel send them to a socket in pieces, and compares the received
 * bytes with the frames that were started, in sending order.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "infra/LastError.h"
#include "memory/SharedPtr.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"
#include "netautoadaptor/FrameLevel.h"
#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/NAAPolicy.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netautoadaptor/streamchannel/StreamChannel.h"

using namespace Orvane;
using Orvane::StreamSvr::CNAAMediaFrameImpl;

namespace {

// Byte i has the value i, so the first byte of a span tells its offset. Callers keep n within the
// 256 bytes of the local array.
StreamSvr::CMediaFrame dataFrame(std::uint32_t n)
{
    StreamSvr::CMediaFrame f(n, StreamSvr::CMediaFrame::memPacket);
    std::uint8_t bytes[256];
    for (std::uint32_t i = 0; i < n && i < sizeof bytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    f.setBuffer(bytes, n);
    return f;
}

Stream::CMediaFrame head(std::uint32_t n)
{
    Stream::CMediaFrame h(n);
    std::uint8_t bytes[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    h.putBuffer(bytes, n);
    return h;
}

TEST(FrameAdaptorTest, WithoutHeadPacket)
{
    StreamSvr::CMediaFrame f = dataFrame(100);
    CNAAMediaFrameImpl w(f);
    EXPECT_EQ(100, w.size());
    EXPECT_EQ(f.getBuffer(), w.getBuffer());
    // skip() returns the new offset from the start, not the distance moved; from 40, a further 100
    // stops at the end and returns 100.
    EXPECT_EQ(40, w.skip(40));
    EXPECT_EQ(60, w.remaining());
    EXPECT_EQ(40, w.getBuffer()[0]);
    EXPECT_EQ(100, w.skip(100));
    EXPECT_EQ(0, w.remaining());
    EXPECT_EQ(0, w.getAttribute());
    EXPECT_EQ(0u, w.getPushTime());
    EXPECT_TRUE(w.valid());
}

TEST(FrameAdaptorTest, HeadPacketComesFirst)
{
    StreamSvr::CMediaFrame f = dataFrame(100);
    CNAAMediaFrameImpl w(f);
    // Set after wrapping: seen, since nothing is cached.
    w.getFrame()->setHeadPacket(head(4));
    EXPECT_EQ(104, w.size());
    EXPECT_EQ(2, w.skip(2));
    EXPECT_EQ(0xA2, w.getBuffer()[0]);
    // Counts just the contiguous span: 2 of the 4 head bytes are left, and the 100 body bytes show
    // up once the offset reaches 4.
    EXPECT_EQ(2, w.remaining());
    EXPECT_EQ(4, w.skip(2));
    EXPECT_EQ(w.getFrame()->getBuffer(), w.getBuffer());
    EXPECT_EQ(100, w.remaining());
    EXPECT_EQ(0, w.skip(-4));
    EXPECT_EQ(4, w.skip(4));
    EXPECT_EQ(0, w.skip(-10));  // never before the first byte
    EXPECT_EQ(0xA0, w.getBuffer()[0]);
}

TEST(FrameAdaptorTest, FieldsPassThrough)
{
    StreamSvr::CMediaFrame f = dataFrame(10);
    Memory::TSharedPtr<NetAutoAdaptor::IMediaFrame> p(new CNAAMediaFrameImpl(f));
    p->setLevel(0);
    EXPECT_EQ(0, p->getLevel());
    p->setLevel(3);
    EXPECT_EQ(3, p->getLevel());
    p->setSequence(77);
    EXPECT_EQ(77, p->getSequence());
    p->setChannel(4);
    EXPECT_EQ(4, p->getChannel());
    p->setAttribute(9);
    EXPECT_EQ(9, p->getAttribute());
    p->setPushTime(123456);
    EXPECT_EQ(123456u, p->getPushTime());
    p->setTimeStamp(5);
    EXPECT_EQ(5u, p->getTimeStamp());
    CNAAMediaFrameImpl* impl = static_cast<CNAAMediaFrameImpl*>(p.get());
    impl->getFrame()->setTime(7.9);
    EXPECT_EQ(7u, p->getTimeStamp());
    impl->setType('P');
    EXPECT_EQ('P', impl->getFrame()->getType());
    // The wrapper shares the frame's packet: the header is the same bytes.
    EXPECT_EQ(77u, f.getSequence());
    EXPECT_EQ(0, f.getLevel());  // the level is the copy's own record

    // Cleared first, so that the code checked below can only come from reserved3().
    Infra::setLastError(0);
    EXPECT_FALSE(p->reserved3());
    EXPECT_EQ(0x10030010u, Infra::getLastError());
}

TEST(FrameAdaptorTest, EmptyFrame)
{
    StreamSvr::CMediaFrame empty;
    CNAAMediaFrameImpl w(empty);
    EXPECT_FALSE(w.valid());
    EXPECT_EQ(0, w.size());
    EXPECT_EQ(0, w.skip(5));
    EXPECT_EQ(0, w.remaining());
}

// Simulated time in milliseconds; it is a global because the clock hook takes a plain function,
// which can't carry state.
std::uint64_t g_now = 0;
std::uint64_t fakeNow() { return g_now; }

// Sends the current piece as the interleaved channel's send processor does:
// the contiguous span at the read offset, at most len bytes.
struct PieceSender
{
    int fd = -1;
    // Raw pointers, valid to the end of the test because its keep vector holds a reference to each
    // wrapper.
    std::vector<StreamSvr::CNAAMediaFrameImpl*> order;
    int consume(NetAutoAdaptor::MediaFramePtr& f, int len, bool, const NetAutoAdaptor::UserInfo&)
    {
        CNAAMediaFrameImpl* w = static_cast<CNAAMediaFrameImpl*>(f.get());
        // skip(0) reads the offset without moving it. Zero means the first piece, so a frame sent
        // in several pieces is noted at its start and not again for the later ones.
        if (w->skip(0) == 0)
            order.push_back(w);
        int n = w->remaining() < len ? w->remaining() : len;
        ssize_t sent = ::send(fd, w->getBuffer(), static_cast<size_t>(n), 0);
        return sent > 0 ? static_cast<int>(sent) : -1;
    }
};

// Real media frames, levelled from their headers, through a policy and a
// bandwidth-limited channel onto a socket.
TEST(FrameAdaptorEndToEndTest, LevelledFramesOverAConstrainedChannel)
{
    using namespace NetAutoAdaptor;
    setMilliClock(&fakeNow);
    CAssistanceImp* assistance = CAssistanceImp::instance();
    assistance->uninit();
    ASSERT_EQ(0, assistance->init(1, 10));
    assistance->setInterval(0, true);

    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    PieceSender sender;
    sender.fd = fds[0];
    UserInfo id = UserInfo();
    id.channelId = 700;
    NAAPolicyPtr policy = INAAPolicy::create(id);
    Memory::TSharedPtr<CStreamChannel> channel = CStreamChannel::create(policy);
    ChannelInfo info = ChannelInfo();
    info.hdlPolicy = HdlConstrain;
    // One simulated second is 50 ticks and offers 8000 bytes of audio, a key frame of 20004 with
    // its head, and 24 frames of 2500: 88004 bytes, more than the channel passes, so video has to
    // be dropped.
    info.bandwidth = 300;
    info.sendMode = SendModeFast;
    ASSERT_EQ(0, channel->config(info, ConsumeProc(&PieceSender::consume, &sender)));
    ASSERT_EQ(0, channel->start(channel));

    std::vector<std::uint8_t> got;
    // Has to run after each pass: sending and receiving share this thread, and the blocking send()
    // would hang once the socket buffer was full. MSG_DONTWAIT ends the loop when nothing is left.
    auto readAvailable = [&] {
        std::uint8_t buf[65536];
        ssize_t n;
        while ((n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.insert(got.end(), buf, buf + n);
    };
    int seq = 0, audioPushed = 0, videoPushed = 0, videoAccepted = 0;
    std::vector<MediaFramePtr> keep;
    for (int tick = 0; tick < 1000; ++tick) {
        g_now = 50000 + std::uint64_t(tick) * 20;
        std::vector<StreamSvr::CMediaFrame> frames;
        StreamSvr::CMediaFrame a = dataFrame(160);
        a.setType('A');
        frames.push_back(a);
        if (tick % 2 == 0) {
            bool key = (tick / 2) % 25 == 0;
            StreamSvr::CMediaFrame v(key ? 20000 : 2500, StreamSvr::CMediaFrame::memPacket);
            std::vector<std::uint8_t> body(key ? 20000 : 2500, std::uint8_t(tick));
            v.setBuffer(body.data(), std::uint32_t(body.size()));
            v.setType(key ? 'I' : 'P');
            if (key)
                v.setHeadPacket(head(4));
            frames.push_back(v);
        }
        for (StreamSvr::CMediaFrame& f : frames) {
            f.setSequence(std::uint32_t(++seq));
            f.setLevel(mediaInfoToLevel(f.getFrame().getExtBuffer()));
            MediaFramePtr w(new CNAAMediaFrameImpl(f));
            w->setPushTime(g_now);
            keep.push_back(w);
            bool video = w->getLevel() != -11;
            (video ? videoPushed : audioPushed)++;
            int r = policy->pushFrame(w);
            if (video && r == 0)
                videoAccepted++;
        }
        int state = 0;
        channel->internal()->handlerProc(state);
        readAvailable();
    }
    // Lets time run on without new frames until both the queue and the channel's partly sent data
    // are empty; the comparison below expects whole frames. The limit of 5000 passes keeps a stuck
    // channel from looping forever.
    for (int i = 0; i < 5000 && policy->frameSize(0) + channel->internal()->left() > 0; ++i) {
        g_now += 20;
        int state = 0;
        channel->internal()->handlerProc(state);
        readAvailable();
    }
    readAvailable();

    std::vector<std::uint8_t> expect;
    int audioSent = 0, videoSent = 0;
    // Rebuilds the stream from whole frames, so a lost, repeated or interleaved piece shows up as
    // a difference.
    for (CNAAMediaFrameImpl* w : sender.order) {
        Stream::CMediaFrame h = w->getFrame()->getHeadPacket();
        if (h.valid())
            expect.insert(expect.end(), h.getBuffer(), h.getBuffer() + h.size());
        expect.insert(expect.end(), w->getFrame()->getBuffer(), w->getFrame()->getBuffer() + w->getFrame()->size());
        (w->getLevel() == -11 ? audioSent : videoSent)++;
    }
    EXPECT_EQ(expect.size(), got.size());
    EXPECT_TRUE(expect == got);
    // The shortage may cost video frames only; each audio frame pushed has to come out.
    EXPECT_EQ(audioPushed, audioSent);
    EXPECT_LT(videoSent, videoPushed);
    EXPECT_GT(videoSent, 0);

    // The channel goes before the sockets, since its consumer sends on one of them.
    channel->close();
    channel.reset();
    ::close(fds[0]);
    ::close(fds[1]);
    // Assistance and clock are shared by the whole process, so these settings would otherwise
    // carry over into later tests.
    assistance->uninit();
    assistance->setInterval(10, false);
    setMilliClock(nullptr);
}

} // namespace
