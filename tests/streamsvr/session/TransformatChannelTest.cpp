// The transformat channel between a data source and its consumers.
#include <gtest/gtest.h>

#include <set>

#include "support/StreamSessionTestUtil.h"
#include "netframework/MediaStreamSender.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/format/FrameInfo.h"
#include "streamsvr/session/TransformatChannel.h"

using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Splits every input into two outputs of half its bytes.
class SplitTransformat : public ITransformat
{
public:
    int setParameter(const TransformatParam* p) override
    {
        // A null parameter or null text becomes an empty string. The -1 returned below lets the
        // test see that the channel's own setParameter still answers 0.
        sdp = p && p->sdp ? p->sdp : "";
        return -1;  // not passed on by the channel
    }
    // Keeps the input until both halves are fetched. A second input before that would replace the
    // first, so the channel has to call getPacket until it returns -1.
    int putPacket(int, const CMediaFrame& f) override
    {
        pending = bytesOf(f);
        parts = 2;
        return 1;
    }
    int getPacket(int, CMediaFrame& out) override
    {
        if (parts == 0)
            return -1;
        std::size_t half = pending.size() / 2;
        // An odd byte goes to the second half: 3 bytes give parts of 1 and 2.
        Bytes part = parts == 2 ? Bytes(pending.begin(), pending.begin() + half) : Bytes(pending.begin() + half, pending.end());
        --parts;
        // The output is a new frame made from the bytes alone. Type, level, sequence and times
        // seen by a consumer must therefore have been copied onto it by the channel.
        out = frameOf(part);
        return 0;
    }
    int getTrackInfo(int index, MediaTrackInfo& out) override
    {
        out.trackId = index;
        return 0;
    }
    int setTrackId(int trackId, std::uint8_t channel) override
    {
        // Packs both arguments into one number for comparison: track 1 on channel 6 becomes 262.
        tracks.push_back(trackId * 256 + channel);
        return 0;
    }
    // The object deletes itself, so it must come from new. The counter lies outside it and can
    // still be read afterwards.
    void destroy() override
    {
        if (destroyed)
            ++*destroyed;
        delete this;
    }
    Bytes pending;
    int parts = 0;
    std::string sdp;
    std::vector<int> tracks;
    int* destroyed = nullptr;
};

} // namespace

TEST(TransformatChannel, WithoutTransformatFramesPassAtOnce)
{
    CTransformatChannel* ch = CTransformatChannel::create(nullptr);
    Consumer c;
    // attach answers with the number of consumers now attached.
    ASSERT_EQ(1, ch->attach(c.proc(), nullptr));
    CMediaFrame f = typedFrame(Bytes{1, 2, 3}, 'I');
    f.setLevel(4);
    EXPECT_EQ(0, ch->inputFrame(3, f));  // before any setParameter
    ASSERT_EQ(1u, c.count());
    EXPECT_EQ(3, c.indexes[0]);
    EXPECT_EQ('I', c.frames[0].getType());
    EXPECT_EQ(4, c.frames[0].getLevel());
    EXPECT_EQ(f.getBuffer(), c.frames[0].getBuffer());  // shared, not copied
    ch->destroy();
}

TEST(TransformatChannel, ConversionWaitsForTheParameterAndKeepsTheFramesAttributes)
{
    SplitTransformat* t = new SplitTransformat;
    int destroyed = 0;
    t->destroyed = &destroyed;
    CTransformatChannel* ch = CTransformatChannel::create(t);
    Consumer c;
    ASSERT_EQ(1, ch->attach(c.proc(), nullptr));
    CMediaFrame f = typedFrame(Bytes{1, 2, 3, 4}, 'I');
    f.setLevel(1);
    f.setSequence(77);
    f.setAuxWord(0xABCD, 0);
    // The arguments are low word, high word and slot. Slot 2 gets 102 and 2, which reads back as 2
    // * 2^32 + 102.
    for (int i = 0; i < 6; ++i)
        f.setTimeStamp(100 + i, i, i);
    // Without a parameter the input is dropped, not kept for later: after setParameter the second
    // input yields two outputs, where a kept first one would make four.
    EXPECT_EQ(0, ch->inputFrame(0, f));
    EXPECT_EQ(0u, c.count());

    MediaParameter p;
    p.text = "v=0\r\n";
    EXPECT_EQ(0, ch->setParameter(p));
    EXPECT_EQ("v=0\r\n", t->sdp);
    EXPECT_EQ(1, ch->inputFrame(2, f));
    ASSERT_EQ(2u, c.count());
    EXPECT_EQ((Bytes{1, 2}), bytesOf(c.frames[0]));
    EXPECT_EQ((Bytes{3, 4}), bytesOf(c.frames[1]));
    for (CMediaFrame& out : c.frames) {
        EXPECT_EQ('I', out.getType());
        EXPECT_EQ(1, out.getLevel());
        EXPECT_EQ(77u, out.getSequence());
        EXPECT_EQ(0xABCDu, out.getAuxWord(0));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ((static_cast<std::uint64_t>(i) << 32) | (100u + i), out.getTimeStamp(i));
    }
    ch->setTrackInfo(1, 6);
    EXPECT_EQ((std::vector<int>{256 + 6}), t->tracks);
    // The channel owns the transformat and must destroy it exactly once, so the test does not
    // delete t.
    ch->destroy();
    EXPECT_EQ(1, destroyed);
}

TEST(TransformatChannel, AttachingTwiceIsRefused)
{
    CTransformatChannel* ch = CTransformatChannel::create(nullptr);
    Consumer c, d;
    EXPECT_EQ(1, ch->attach(c.proc(), nullptr));
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, ch->attach(c.proc(), nullptr)); });
    EXPECT_TRUE(has(out, "transformat channel attach failed!"));
    EXPECT_EQ(2, ch->attach(d.proc(), nullptr));
    EXPECT_EQ(2, ch->count());
    // detach answers with the number still attached, and with -1 when the consumer is no longer
    // there.
    EXPECT_EQ(1, ch->detach(c.proc(), nullptr));
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, ch->detach(c.proc(), nullptr)); });
    EXPECT_TRUE(has(out, "transformat channel detach failed! ret=-1"));
    EXPECT_EQ(1, ch->count());
    ch->destroy();
}

TEST(TransformatChannel, OwnTrackRecordsStartAtRandomValuesPerChannel)
{
    // Many channels made within one second: their starting values differ.
    std::set<std::uint32_t> ssrcs;
    for (int i = 0; i < 16; ++i) {
        CTransformatChannel* ch = CTransformatChannel::create(nullptr);
        MediaTrackInfo info;
        // The fill pattern shows which bytes getTrackInfo writes; after the three changed fields
        // are put back, the whole record must match its copy again.
        std::memset(&info, 0xEE, sizeof info);
        MediaTrackInfo before = info;
        EXPECT_EQ(0, ch->getTrackInfo(&info, 0));
        // One random value up to 32767 feeds all three fields. A value of 12345 would give the
        // same timestamp and the sequence 345.
        EXPECT_LE(info.ssrc, 32767u);
        EXPECT_EQ(info.ssrc, info.rtpTimestamp);
        EXPECT_EQ(info.ssrc % 1000, info.lastSequence);
        // Only words 2, 5 and the low half of word 8 change.
        info.ssrc = before.ssrc;
        info.rtpTimestamp = before.rtpTimestamp;
        info.lastSequence = before.lastSequence;
        EXPECT_EQ(0, std::memcmp(&info, &before, sizeof info));
        EXPECT_EQ(0, ch->getTrackInfo(&info, 8));  // out of range: untouched
        // Fetched again because the values were put back above for the comparison.
        ch->getTrackInfo(&info, 0);
        ssrcs.insert(info.ssrc);
        ch->destroy();
    }
    // Two of the 16 channels may draw the same value by chance, so the test asks only for more
    // than 8 different ones.
    EXPECT_GT(ssrcs.size(), 8u);
}

namespace {

// Gives each output a 4-byte interleave head of its own.
class HeadedSplit : public SplitTransformat
{
public:
    int getPacket(int index, CMediaFrame& out) override
    {
        // Read before the base call, which lowers it: the first output is marked 2 and the second
        // 1. The last head byte holds the body size, so a body may have at most 255 bytes.
        int parts = this->parts;
        if (SplitTransformat::getPacket(index, out) != 0)
            return -1;
        Bytes h = {'$', static_cast<std::uint8_t>(parts), 0, static_cast<std::uint8_t>(out.size())};
        out.setHeadPacket(frameOf(h).getFrame());
        return 0;
    }
};

// Collects the sender's reports. The mutex is needed because they can come from a pool thread
// while the test looks at the lists.
struct SentLog
{
    void onSent(Orvane::NetFramework::CMediaPacket* tag, long word, std::uint64_t)
    {
        std::lock_guard<std::mutex> g(mutex);
        // A tag of another type gives null and is recorded as -1, so the test fails on the value
        // instead of crashing.
        CFrameInfo* info = dynamic_cast<CFrameInfo*>(tag);
        words.push_back(word);
        channels.push_back(info ? int(info->timing().channelId) : -1);
        sequences.push_back(info ? int(info->timing().sequence) : -1);
    }
    std::mutex mutex;
    std::vector<long> words;
    std::vector<int> channels, sequences;
};

} // namespace

TEST(TransformatChannel, SendersGetHeadAndBodyWithTheFrameInformation)
{
    ASSERT_EQ(0, Orvane::NetFramework::CNetThread::CreateThreadPool(2, false));
    int fds[2];
    ASSERT_TRUE(NetTest::tcpPair(fds));
    Orvane::NetFramework::CSockStream sock;
    sock.Attach(fds[0]);
    Orvane::NetFramework::CMediaStreamSender* sender = new Orvane::NetFramework::CMediaStreamSender;
    sender->SetStream(&sock);
    SentLog sent;
    sender->SetSendCallback(Orvane::NetFramework::CMediaStreamSender::SendProc(&SentLog::onSent, &sent));

    CTransformatChannel* ch = CTransformatChannel::create(new HeadedSplit);
    // A consumer may be a sender alone, with an empty procedure. The same sender is then refused a
    // second time, as a procedure would be.
    EXPECT_EQ(1, ch->attach(DataSourceDataProc(), sender));
    EXPECT_EQ(-1, ch->attach(DataSourceDataProc(), sender));
    // Even an empty parameter is enough to let the conversion start.
    ch->setParameter(MediaParameter());
    CMediaFrame f = typedFrame(Bytes{10, 11, 12, 13, 14, 15}, 'I');
    f.setSequence(41);
    EXPECT_EQ(1, ch->inputFrame(1, f));

    // Six bytes split into 3 and 3, each behind its own head: 14 bytes that must arrive in this
    // order, although head and body are separate packets.
    Bytes want = {'$', 2, 0, 3, 10, 11, 12, '$', 1, 0, 3, 13, 14, 15};
    Bytes got(want.size());
    std::size_t n = 0;
    while (n < got.size()) {
        ssize_t r = ::recv(fds[1], got.data() + n, got.size() - n, 0);
        ASSERT_GT(r, 0);
        n += static_cast<std::size_t>(r);
    }
    EXPECT_EQ(want, got);
    // The bytes can reach the peer before the sender has reported them. There is one report for
    // each output, not one for each head and body.
    ASSERT_TRUE(LumaTest::waitUntil([&] {
        std::lock_guard<std::mutex> g(sent.mutex);
        return sent.words.size() == 2;
    }));
    EXPECT_EQ((std::vector<long>{80, 80}), sent.words);
    // The input came in on index 1 and is reported as channel 2; the sequence is the 41 set on the
    // frame.
    EXPECT_EQ((std::vector<int>{2, 2}), sent.channels);
    EXPECT_EQ((std::vector<int>{41, 41}), sent.sequences);

    // The sender leaves the channel before either goes away. The socket lives on the stack, so the
    // sender is closed while it still exists, and the pool goes last.
    EXPECT_EQ(0, ch->detach(DataSourceDataProc(), sender));
    ch->destroy();
    sender->Close();
    ::close(fds[1]);
    Orvane::NetFramework::CNetThread::DestroyThreadPool();
}
