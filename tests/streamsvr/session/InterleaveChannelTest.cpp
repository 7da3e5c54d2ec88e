// The interleaved channel on a loopback TCP pair with a real TCP transport
// and RTSP separator; the far end is a plain socket of the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/StreamSessionTestUtil.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportChannelInterleave.h"
#include "streamsvr/session/TransportStrategy.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Collects what the channel's callbacks deliver. They may run on a network thread while the test
// polls the counts, so both sides take the mutex. The tests read the vectors directly only after
// the expected count was reached.
struct Received
{
    void onCommand(CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(mutex);
        // The bytes are copied into a string, so the entry does not depend on the frame after the
        // callback returns.
        commands.push_back(std::string(reinterpret_cast<const char*>(f.getBuffer()), f.size()));
    }
    void onException(int code)
    {
        std::lock_guard<std::mutex> g(mutex);
        exceptions.push_back(code);
    }
    std::size_t commandCount()
    {
        std::lock_guard<std::mutex> g(mutex);
        return commands.size();
    }
    std::size_t exceptionCount()
    {
        std::lock_guard<std::mutex> g(mutex);
        return exceptions.size();
    }
    std::mutex mutex;
    std::vector<std::string> commands;
    std::vector<int> exceptions;
};

// A frame carrying a '$' head packet for the channel and the data.
CMediaFrame dollarFrame(int channel, const Bytes& data)
{
    CMediaFrame f = frameOf(data);
    // The length goes out high byte first in 16 bits: 100 bytes give 0, 100 and 60000 bytes give
    // 234, 96. Data above 65535 bytes does not fit, and its upper bits would be lost.
    Bytes head = {'$', static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(data.size() >> 8),
                  static_cast<std::uint8_t>(data.size())};
    // The header is attached as a separate head packet and is not copied in front of the data, so
    // a send has to join two buffers.
    f.setHeadPacket(frameOf(head).getFrame());
    return f;
}

Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    // Steps of 7 modulo 256 repeat only after 256 bytes, so lost, doubled or shifted bytes show up
    // in a comparison.
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

class InterleaveChannelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false)); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }
    void SetUp() override
    {
        ASSERT_TRUE(NetTest::tcpPair(m_pair));
        NetFramework::CSockStream* s = new NetFramework::CSockStream;
        // This end of the pair passes to the socket object here, which is why TearDown() closes
        // only the other end.
        ASSERT_EQ(0, s->Attach(m_pair[0]));
        m_sock = Memory::TSharedPtr<NetFramework::CSock>(s);
        m_ch = CTransportChannelInterleave::create();
        ASSERT_EQ(0, m_ch->setInterleaveChannelSock(m_sock, 1));
    }
    void TearDown() override
    {
        // One test destroys the channel itself and leaves a null pointer, which then arrives here.
        CTransportChannelInterleave::destroy(m_ch);
        ::close(m_pair[1]);
    }
    // A fresh adaptation service and a fast-mode strategy the channel owns.
    void giveFastStrategy(CTransportStrategy*& strategy)
    {
        // The service is one instance for the whole process, so it is taken down first in case an
        // earlier test left it initialised with other values.
        NetAutoAdaptor::CAssistanceImp::instance()->uninit();
        NetAutoAdaptor::CAssistanceImp::instance()->init(1, 5);
        strategy = new CTransportStrategy;
        TransStrategyConfig c = TransStrategyConfig();
        c.words[0] = 1;
        ASSERT_EQ(0, strategy->init(0, 0, NetAutoAdaptor::SendModeFast, c, nullptr, nullptr));
        // From here the strategy belongs to the channel and no test deletes it. Setting it also
        // starts it: a caller finds started() true right afterwards. The assertions leave only
        // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(0, m_ch->setTransStrategyProcessor(strategy));
    }
    void startReceiving()
    {
        ASSERT_EQ(0, m_ch->setCommandCallback(CTransportChannelInterleave::CommandProc(&Received::onCommand, &m_rx)));
        ASSERT_EQ(0, m_ch->setMediaCallback(CTransportChannel::MediaProc(&CCollector::onData, &m_media)));
        // The separator comes last because setting it is what starts receiving, and it does so
        // only when a callback is already in place.
        ASSERT_EQ(0, m_ch->setStreamSeparator(new CRtspSeparator, 1));
    }
    void peerSend(const Bytes& b) { ASSERT_EQ(static_cast<ssize_t>(b.size()), ::send(m_pair[1], b.data(), b.size(), 0)); }
    void peerSend(const std::string& s) { peerSend(Bytes(s.begin(), s.end())); }
    // Reads up to n bytes and returns fewer on a timeout, a closed connection or an error, so
    // callers have to check the size.
    Bytes peerRead(std::size_t n, int timeoutMs = 5000)
    {
        Bytes got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {m_pair[1], POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            std::uint8_t buf[65536];
            // Capped at what is still wanted, so bytes beyond n stay in the socket for the next
            // read.
            ssize_t r = ::recv(m_pair[1], buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0)
                break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    int m_pair[2] = {-1, -1};
    Memory::TSharedPtr<NetFramework::CSock> m_sock;
    CTransportChannelInterleave* m_ch = nullptr;
    Received m_rx;
    CCollector m_media;
};

} // namespace

TEST_F(InterleaveChannelTest, MediaGoesOnlyOnEnabledChannelsAndSocketSetOnce)
{
    CMediaFrame f = dollarFrame(2, pattern(100, 1));
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_ch->sendMedia(f, 2, 1)); });
    EXPECT_TRUE(has(out, "CTransportChannelInterleave::sendMedia >>> channel 2 is not enabled."));
    out = LumaTest::captureStderr([&] {
        // A negative number cannot be enabled, and the socket from SetUp() cannot be replaced, not
        // even by the same one.
        EXPECT_EQ(-1, m_ch->addInterleaveChannel(-1));
        EXPECT_EQ(-1, m_ch->setInterleaveChannelSock(m_sock, 1));
        CMediaFrame empty;
        // Channel 2 is still not enabled here, yet the message is about the frame, so the frame is
        // checked first.
        EXPECT_EQ(-1, m_ch->sendMedia(empty, 2, 1));
    });
    EXPECT_TRUE(has(out, "interleave channel sock has been set already."));
    EXPECT_TRUE(has(out, "CTransportChannelInterleave::sendMedia >>> frame is not valid."));
    ASSERT_EQ(0, m_ch->addInterleaveChannel(2));
    EXPECT_EQ(0, m_ch->sendMedia(f, 2, 1));
    // The head for channel 2 and 100 bytes of data. The peer must see head and data as one run of
    // 104 bytes.
    Bytes want = {'$', 2, 0, 100};
    Bytes data = pattern(100, 1);
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(want, peerRead(want.size()));
    // dollarFrame() writes the channel into the header bytes only. The number on the frame itself
    // is checked after the send.
    EXPECT_EQ(2u, f.getChannel());
}

TEST_F(InterleaveChannelTest, ReceivedMessagesAndPacketsAreRouted)
{
    startReceiving();
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678\r\n\r\n";
    Bytes stream(reply.begin(), reply.end());
    // A receiver report (type 201) with length field 7. RTCP counts 32-bit words less one, so that
    // is 8 words or 32 bytes, the size of this array.
    Bytes rtp = rtpPacket(7), rtcp = {0x80, 201, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    Bytes a = interleaved(rtp, 0), b = interleaved(rtcp, 1);
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
    // Message and packets go out in one write, so the separator has to find the borders itself and
    // not rely on one unit per read.
    peerSend(stream);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return m_rx.commandCount() == 1 && m_media.count() == 2; }));
    EXPECT_EQ(reply, m_rx.commands[0]);
    std::vector<CCollector::Item> items = m_media.items();
    EXPECT_EQ(0, items[0].channel);
    EXPECT_EQ(1, items[1].channel);
    // The '$' header travels with the packet.
    EXPECT_EQ(a, items[0].bytes);
    EXPECT_EQ(b, items[1].bytes);
}

TEST_F(InterleaveChannelTest, TextWithoutCommandCallbackIsALeak)
{
    ASSERT_EQ(0, m_ch->setMediaCallback(CTransportChannel::MediaProc(&CCollector::onData, &m_media)));
    ASSERT_EQ(0, m_ch->setStreamSeparator(new CRtspSeparator, 1));
    std::string out = LumaTest::captureStderr([&] {
        peerSend(std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"));
        // This packet is behind the text in the same stream. Its arrival shows that the text was
        // dealt with before the capture ends, and that unclaimed text does not stop the parsing.
        peerSend(interleaved(rtpPacket(1), 0));
        ASSERT_TRUE(LumaTest::waitUntil([&] { return m_media.count() == 1; }));
    });
    EXPECT_TRUE(has(out, "CTransportChannelIntImpl>>> Data Leak. channel=-1,mask[0]=0, mask[1]=1, mask[2]=0"));
}

TEST_F(InterleaveChannelTest, ASeparatorBeforeAnyCallbackDoesNotStartReceiving)
{
    // No callback is set yet, so receiving does not start, and the command callback set on the
    // next line does not start it later. Code using the channel has to keep the order shown in
    // startReceiving().
    ASSERT_EQ(0, m_ch->setStreamSeparator(new CRtspSeparator, 1));
    ASSERT_EQ(0, m_ch->setCommandCallback(CTransportChannelInterleave::CommandProc(&Received::onCommand, &m_rx)));
    peerSend(std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"));
    // Gives the message ample time to arrive, since there is no event to wait for when nothing is
    // delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, m_rx.commandCount());
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_ch->setStreamSeparator(nullptr, 1)); });
    EXPECT_TRUE(has(out, "CTransportChannelInterleave::setStreamSeparator >>> invalid parameter."));
}

TEST_F(InterleaveChannelTest, CallbacksAreSetOnceAndTheExceptionOneCanBeDetached)
{
    CTransportChannelInterleave::ExceptionProc exc(&Received::onException, &m_rx);
    EXPECT_EQ(0, m_ch->setExceptionCallback(exc));
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_ch->setExceptionCallback(exc)); });
    EXPECT_TRUE(has(out, "exception call back has been set already."));
    // An empty callback clears the slot, and the same one that was refused a moment ago can then
    // be set again.
    EXPECT_EQ(0, m_ch->setExceptionCallback(CTransportChannelInterleave::ExceptionProc()));
    EXPECT_EQ(0, m_ch->setExceptionCallback(exc));
    CTransportChannelInterleave::CommandProc cmd(&Received::onCommand, &m_rx);
    EXPECT_EQ(0, m_ch->setCommandCallback(cmd));
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_ch->setCommandCallback(cmd)); });
    EXPECT_TRUE(has(out, "cmd call back has been set already."));
}

TEST_F(InterleaveChannelTest, AReceiveFailureReachesTheExceptionCallbackAndPausesTheStrategy)
{
    CTransportStrategy* strategy = nullptr;
    ASSERT_NO_FATAL_FAILURE(giveFastStrategy(strategy));
    EXPECT_TRUE(strategy->started());
    // The second call is refused with the very strategy the channel already holds, and the checks
    // below still use it, so a refusal must not delete it.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_ch->setTransStrategyProcessor(strategy)); });
    EXPECT_TRUE(has(out, "transport strategy has been set already."));
    startReceiving();
    ASSERT_EQ(0, m_ch->setExceptionCallback(CTransportChannelInterleave::ExceptionProc(&Received::onException, &m_rx)));
    LumaTest::captureStderr([&] {
        NetTest::resetClose(m_pair[1]);
        // The old descriptor is closed by now and its number may be given out again, so a new
        // socket takes its place for TearDown() to close.
        m_pair[1] = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_TRUE(LumaTest::waitUntil([&] { return m_rx.exceptionCount() == 1; }));
    });
    // The callback gets a negative code.
    EXPECT_LT(m_rx.exceptions[0], 0);
    // These checks run as soon as the callback has been seen, so they count on the strategy being
    // paused by then.
    EXPECT_TRUE(strategy->paused());
    EXPECT_FALSE(strategy->started());
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
}

TEST_F(InterleaveChannelTest, AReceiveFailureWithoutExceptionCallbackLeavesTheStrategyRunning)
{
    CTransportStrategy* strategy = nullptr;
    ASSERT_NO_FATAL_FAILURE(giveFastStrategy(strategy));
    // Command and media callbacks are set but no exception callback. The failure is then only
    // logged, and the pause seen in the test before does not happen.
    startReceiving();
    std::string out = LumaTest::captureStderr([&] {
        NetTest::resetClose(m_pair[1]);
        m_pair[1] = ::socket(AF_INET, SOCK_STREAM, 0);
        // There is no callback to wait for here, so the test sleeps for a fixed time while the log
        // is captured.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_TRUE(has(out, "net exception occur"));
    EXPECT_TRUE(strategy->started());
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
}

TEST_F(InterleaveChannelTest, ABlockedDirectSendGivesUpSoonAfterStop)
{
    int small = 4096;
    ::setsockopt(m_pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(m_pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(0, m_ch->addInterleaveChannel(0));
    // 16 MiB cannot fit into the small buffers of a peer that never reads, so the send is bound to
    // block.
    CMediaFrame big = dollarFrame(0, pattern(16 << 20, 3));
    // The head is taken off again because its 16-bit length cannot hold 16 MiB. The direct send
    // then just writes the bytes.
    big.setHeadPacket(Stream::CMediaFrame());
    // 1 is neither of the results expected from sendMedia(), 0 or -1, so it stands for a send that
    // has not returned.
    std::atomic<int> result{1};
    std::thread sender([&] { result = m_ch->sendMedia(big, 0, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1, result.load());  // still waiting in 10 ms steps
    auto t0 = std::chrono::steady_clock::now();
    LumaTest::captureStderr([&] {
        // stop() is called while the other thread is inside sendMedia() and has to make that call
        // return. The join is inside the capture so that the sender's last log lines are caught
        // too.
        m_ch->stop();
        sender.join();
    });
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(-1, result.load());
    // Generous against the 10 ms steps of the wait, yet far too short for a send that ignores the
    // stop.
    EXPECT_LT(waited, 1000);
}

namespace {
// An adapter that takes each frame and offers none back. release() counts and does not delete, so
// the test can see how often the channel called it.
struct SwallowAdapter : public IMediaAdapter
{
    int inputFrame(int, const CMediaFrame&) override { return 0; }
    int outputFrame(int, CMediaFrame&) override { return -1; }
    void release() override { ++*released; }
    int* released;
};
} // namespace

TEST_F(InterleaveChannelTest, AnAdapterWithNothingToPassOnWritesNothing)
{
    int released = 0;
    SwallowAdapter* adapter = new SwallowAdapter;
    adapter->released = &released;
    ASSERT_EQ(0, m_ch->setMediaAdapter(adapter));
    std::string out = LumaTest::captureStderr([&] {
        // After the first adapter both the same pointer and null are refused, so an adapter cannot
        // be replaced or removed this way.
        EXPECT_EQ(-1, m_ch->setMediaAdapter(adapter));
        EXPECT_EQ(-1, m_ch->setMediaAdapter(nullptr));
    });
    EXPECT_TRUE(has(out, "media adaptor has been set already."));
    ASSERT_EQ(0, m_ch->addInterleaveChannel(0));
    CMediaFrame f = dollarFrame(0, pattern(10, 1));
    // Having nothing to pass on is no error for the sender: the result is 0 although not a byte
    // was written.
    EXPECT_EQ(0, m_ch->sendMedia(f, 0, 1));
    EXPECT_TRUE(peerRead(1, 200).empty());
    CTransportChannelInterleave::destroy(m_ch);
    // Keeps TearDown() from destroying the channel a second time.
    m_ch = nullptr;
    EXPECT_EQ(1, released);
    // release() left the object alive, so the test deletes it, after the channel has let go of it.
    delete adapter;
}

TEST_F(InterleaveChannelTest, StrategyBypassOptionsAndNamedOptions)
{
    // 9 is neither of the flag values, so reading back 1 at the end shows that getStrategy() wrote
    // it and that the refused calls did not supply it.
    std::uint8_t flag = 9;
    std::string out = LumaTest::captureStderr([&] {
        EXPECT_EQ(-1, m_ch->getStrategy(1, nullptr));
        EXPECT_EQ(-1, m_ch->getStrategy(0, &flag));
        EXPECT_EQ(-1, m_ch->setStrategy(0, nullptr));
        std::int32_t v = 1;
        // No strategy has been given to this channel, so options 0, 2 and 7 are refused. Option 1
        // works further down without one.
        EXPECT_EQ(-1, m_ch->setStrategy(0, &v));
        EXPECT_EQ(-1, m_ch->setStrategy(2, &v));
        EXPECT_EQ(-1, m_ch->setStrategy(7, &v));
    });
    EXPECT_TRUE(has(out, "getStrategy, invalid args"));
    EXPECT_TRUE(has(out, "getStrategy, invalid optName:0"));
    EXPECT_TRUE(has(out, "set config failed, invalid parameter"));
    EXPECT_TRUE(has(out, "CTransportChannelInterleave::setStrategy error."));
    EXPECT_TRUE(has(out, "invalid parameter["));
    std::uint8_t one = 1;
    // Option 1 is passed as a single byte, while the other options above get a 32-bit value.
    EXPECT_EQ(0, m_ch->setStrategy(1, &one));
    EXPECT_EQ(0, m_ch->getStrategy(1, &flag));
    EXPECT_EQ(1, flag);

    // The transport's answer does not matter for a known name.
    std::int32_t bad = -5;
    EXPECT_EQ(0, m_ch->setOption("TransportOptSndBuffer", &bad, 4));
    EXPECT_EQ(0, m_ch->setOption("TransportOptSndBuffer", nullptr, 4));
    // Only an unknown name makes setOption() fail. A bad value or a null pointer under a known
    // name gives 0.
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_ch->setOption("NoSuchOption", &bad, 4)); });
    EXPECT_TRUE(has(out, "CTransportChannelInterleave::setOption >>> unsupport option."));
}

TEST_F(InterleaveChannelTest, WithTheBypassAStrategyChannelWritesDirectly)
{
    CTransportStrategy* strategy = nullptr;
    ASSERT_NO_FATAL_FAILURE(giveFastStrategy(strategy));
    ASSERT_EQ(0, m_ch->addInterleaveChannel(0));
    strategy->Pause();  // nothing would leave through the strategy now
    std::uint8_t one = 1;
    ASSERT_EQ(0, m_ch->setStrategy(1, &one));
    CMediaFrame f = dollarFrame(0, pattern(50, 5));
    EXPECT_EQ(0, m_ch->sendMedia(f, 0, 1));
    // 4 bytes of head and 50 of data. With the strategy paused they can only have come by the
    // direct way.
    EXPECT_EQ(54u, peerRead(54).size());
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
}

TEST_F(InterleaveChannelTest, TheSendProcessorNeverOvershootsItsBudget)
{
    // head 4 + data 100: budgets that end in the head, at its end, inside the
    // data and past the frame.
    Bytes data = pattern(100, 9);
    Bytes whole = {'$', 0, 0, 100};
    whole.insert(whole.end(), data.begin(), data.end());
    NetAutoAdaptor::UserInfo id = NetAutoAdaptor::UserInfo();
    struct Case
    {
        std::vector<int> budgets;
    } cases[] = {{{2, 2, 100}}, {{4, 100}}, {{10, 50, 44}}, {{3, 7, 1, 93}}, {{104}}, {{200}}};
    // Traced for 3, 7, 1, 93: the first budget ends inside the 4-byte head, the second takes its
    // last byte and 6 of data, the third a single byte, and the fourth the remaining 93, together
    // 104.
    for (const Case& c : cases) {
        CMediaFrame f = dollarFrame(0, data);
        NetAutoAdaptor::MediaFramePtr w(new CNAAMediaFrameImpl(f));
        int total = 0;
        for (int b : c.budgets) {
            // skip(0) moves nothing and returns the current read offset. size() counts head and
            // data, so left starts at 104.
            int left = w->size() - w->skip(0);
            // sendProcessor() is not asked for more than is left, so the case of 200 becomes one
            // call for 104.
            int budget = b < left ? b : left;
            int r = m_ch->sendProcessor(w, budget, false, id);
            ASSERT_GE(r, 0);
            ASSERT_LE(r, budget);
            // sendProcessor() leaves the offset alone. Without this skip the next call would send
            // the same bytes again.
            w->skip(r);
            total += r;
        }
        EXPECT_EQ(104, total);
        EXPECT_EQ(whole, peerRead(104));
    }
}

TEST_F(InterleaveChannelTest, AFrameIsReportedToTheFrameStateOnceItsLastByteLeft)
{
    FrameInfoLog log;
    CFrameState state(&log);
    state.setFlags(CFrameState::flagFrameInfo);
    m_ch->setFrameState(&state);
    Bytes data = pattern(100, 3);
    CMediaFrame f0 = dollarFrame(2, data);
    // sendProcessor() is called directly here, so the test sets the channel itself. The report
    // takes the channel and sequence from the frame.
    f0.setChannel(2);
    f0.setSequence(77);
    NetAutoAdaptor::MediaFramePtr w(new CNAAMediaFrameImpl(f0));
    NetAutoAdaptor::UserInfo id = NetAutoAdaptor::UserInfo();
    // 60 bytes are the 4-byte head and 56 of data, which leaves 44 for the second call.
    ASSERT_EQ(60, m_ch->sendProcessor(w, 60, false, id));
    EXPECT_TRUE(log.snapshot().empty()) << "reported before its last byte";
    w->skip(60);
    ASSERT_EQ(44, m_ch->sendProcessor(w, 44, false, id));
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2u, 77u}}), log.snapshot());
    EXPECT_EQ(104u, peerRead(104).size());
    // The local state ends before the fixture destroys the channel, so it has to be detached here.
    m_ch->setFrameState(nullptr);
}

TEST_F(InterleaveChannelTest, CommandsNeverLandInsideAPacketUnderASmallSocketBuffer)
{
    // Small enough for partial writes; a 4 KiB receive buffer can stall
    // loopback TCP in zero-window probing for many seconds.
    int small = 16384;
    ::setsockopt(m_pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(m_pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
    NetAutoAdaptor::CAssistanceImp::instance()->init(1, 1);
    CTransportStrategy* strategy = new CTransportStrategy;
    TransStrategyConfig c = TransStrategyConfig();
    c.words[0] = 5;
    c.words[1] = 0;  // no dropping: every frame must arrive
    c.words[2] = 60000;
    c.words[4] = 30000;
    ASSERT_EQ(0, strategy->init(0, 0, NetAutoAdaptor::SendModeFast, c, nullptr, nullptr));
    ASSERT_EQ(0, m_ch->setTransStrategyProcessor(strategy));
    ASSERT_EQ(0, m_ch->setCommandCallback(CTransportChannelInterleave::CommandProc(&Received::onCommand, &m_rx)));
    ASSERT_EQ(0, m_ch->addInterleaveChannel(0));
    ASSERT_EQ(0, m_ch->addInterleaveChannel(2));

    const int frames = 200, commands = 100;
    std::size_t expected = 0;
    std::vector<Bytes> sent;
    for (int i = 0; i < frames; ++i) {
        // Sizes run from 500 to at most 9499 bytes, so they vary against the buffer size and still
        // fit the 16-bit length. For i = 12, 9564 % 9000 = 564 gives 1064 bytes.
        Bytes d = pattern(static_cast<std::size_t>(500 + (i * 797) % 9000), static_cast<std::uint8_t>(i));
        // (i % 2) * 2 alternates between channels 0 and 2, the two enabled above.
        Bytes w = {'$', static_cast<std::uint8_t>((i % 2) * 2), static_cast<std::uint8_t>(d.size() >> 8),
                   static_cast<std::uint8_t>(d.size())};
        w.insert(w.end(), d.begin(), d.end());
        sent.push_back(w);
        expected += w.size();
    }
    std::vector<std::string> cmds;
    for (int i = 0; i < commands; ++i) {
        // The text starts with a letter and not with '$', so the stream can be cut into packets
        // and commands again. CSeq makes each command different.
        cmds.push_back("SET_PARAMETER rtsp://cam/ RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n");
        expected += cmds.back().size();
    }
    Bytes got;
    // The reader runs before anything is written, because the small buffers would otherwise fill
    // up and stall both writers. The main thread does not touch got until the join.
    std::thread reader([&] { got = peerRead(expected, 20000); });
    std::thread media([&] {
        for (int i = 0; i < frames; ++i) {
            Bytes d(sent[i].begin() + 4, sent[i].end());
            CMediaFrame f = dollarFrame(sent[i][1], d);
            // The result is not looked at here. A lost frame shows when the sent packets are
            // compared with the received ones.
            m_ch->sendMedia(f, sent[i][1], 1);
            if (i % 20 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < commands; ++i) {
        CMediaFrame m = frameOf(Bytes(cmds[i].begin(), cmds[i].end()));
        int off = 0;
        while (off < static_cast<int>(m.size())) {
            // Zero means that nothing was taken, so the same command is offered again after 1 ms.
            // A positive result must not be followed by another try, or the command would arrive
            // twice.
            int n = m_ch->sendCommand(m);
            ASSERT_GE(n, 0);
            if (n > 0)
                break;  // taken (or held) whole
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    media.join();
    reader.join();
    std::vector<Bytes> packets;
    std::vector<std::string> texts;
    bool cutOk = cutStream(got, packets, texts);
    ASSERT_TRUE(cutOk) << "framing broken after " << packets.size() << " packets and " << texts.size()
                       << " commands; " << got.size() << " of " << expected << " bytes came";
    // Each kind has to arrive complete and in its own order. How packets and commands are mixed is
    // left open.
    EXPECT_EQ(sent, packets);
    EXPECT_EQ(cmds, texts);
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
}

// The network pool torn down while a channel still holds its started (and
// stopped) transport, as under a session that deletes itself on a later
// tick: the transport stays the channel's, and the channel's destroy under
// the next pool ends it (the pool's teardown used to delete it, and the
// destroy then stopped a freed transport).
TEST(InterleaveChannelPool, TheTransportOutlivesAPoolTornDownUnderIt)
{
    // A plain TEST under its own suite name, because the test creates and destroys the pool itself
    // and must not run under the one that the fixture keeps for its suite.
    int pair[2] = {-1, -1};
    ASSERT_TRUE(NetTest::tcpPair(pair));
    ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
    NetFramework::CSockStream* s = new NetFramework::CSockStream;
    ASSERT_EQ(0, s->Attach(pair[0]));
    Memory::TSharedPtr<NetFramework::CSock> sock(s);
    CTransportChannelInterleave* ch = CTransportChannelInterleave::create();
    ASSERT_EQ(0, ch->setInterleaveChannelSock(sock, 1));
    Received rx;
    ASSERT_EQ(0, ch->setCommandCallback(CTransportChannelInterleave::CommandProc(&Received::onCommand, &rx)));
    ASSERT_EQ(0, ch->setStreamSeparator(new CRtspSeparator, 1));
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(reply.size()), ::send(pair[1], reply.data(), reply.size(), 0));
    // Waiting for the command shows that the transport is really running on the first pool before
    // it is stopped.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return rx.commandCount() == 1; }));
    ch->stop();
    NetFramework::CNetThread::DestroyThreadPool();
    // A second pool has to be there before destroy(), since its reactor is what finally deletes
    // the transport.
    ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
    CTransportChannelInterleave::destroy(ch);
    // The new pool's reactor deletes the closed transport (no leak).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    NetFramework::CNetThread::DestroyThreadPool();
    ::close(pair[1]);
}

// A report that must not wait (the shared RTCP timer's) is never held by a
// direct send waiting on a full socket: it is dropped while that send runs,
// and otherwise goes out whole, never inside a packet.
TEST_F(InterleaveChannelTest, AReportThatMustNotWaitIsNeverHeldByABlockedSend)
{
    int small = 32768;
    ::setsockopt(m_pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(m_pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Channel 0 carries the large packets and channel 1 the reports, so the two can be told apart
    // by the channel byte when the stream is cut.
    ASSERT_EQ(0, m_ch->addInterleaveChannel(0));
    ASSERT_EQ(0, m_ch->addInterleaveChannel(1));
    // Packets of 60000 bytes, one direct send each, to a peer that does not
    // read yet: one of them waits on the full socket.
    const int count = 10;
    // 60000 fits the 16-bit length. Ten packets with their heads are 600040 bytes, far more than
    // the two buffers of 32768 asked for above.
    Bytes body = pattern(60000, 3);
    std::atomic<int> sent{0};
    std::atomic<bool> failed{false};
    std::thread sender([&] {
        for (int i = 0; i < count; ++i) {
            CMediaFrame big = dollarFrame(0, body);
            if (m_ch->sendMedia(big, 0, CTransportChannel::sendMayWait) != 0)
                failed = true;
            ++sent;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Guards the rest of the test: if all packets had already gone, the report below would meet no
    // blocked send.
    ASSERT_LT(sent.load(), count);  // waiting for the peer

    Bytes reportBody = pattern(52, 9);
    CMediaFrame report = dollarFrame(1, reportBody);
    auto t0 = std::chrono::steady_clock::now();
    // A dropped report also returns 0, so the result does not tell whether it went out. The
    // elapsed time is what counts here.
    EXPECT_EQ(0, m_ch->sendMedia(report, 1, CTransportChannel::sendNoWait));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(waited, 1000);  // it used to wait for the send in progress

    // The peer reads now; reports keep coming while the packets go out.
    Bytes got;
    std::atomic<bool> last{false};
    std::thread peer([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {m_pair[1], POLLIN, 0};
            // 300 ms of silence end the reader only once last is set. Before that a pause may just
            // be the sender waiting, so it goes on polling.
            if (::poll(&p, 1, 300) != 1) {
                if (last.load())
                    return;
                continue;
            }
            std::uint8_t buf[65536];
            ssize_t r = ::recv(m_pair[1], buf, sizeof buf, 0);
            if (r <= 0)
                return;
            got.insert(got.end(), buf, buf + r);
        }
    });
    int reports = 0;
    // Stops when the sender has finished, or after 1000 reports, so a stuck sender cannot keep
    // this loop going.
    while (sent.load() < count && reports < 1000) {
        EXPECT_EQ(0, m_ch->sendMedia(report, 1, CTransportChannel::sendNoWait));
        ++reports;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender.join();
    EXPECT_FALSE(failed.load());
    // No packet send is running any more, so this report is not dropped on account of one.
    EXPECT_EQ(0, m_ch->sendMedia(report, 1, CTransportChannel::sendNoWait));
    // Set only after the last report, or the reader could leave on a quiet spell before it
    // arrived.
    last = true;
    peer.join();
    // Whole units only: every packet once, reports between them.
    std::size_t at = 0, packets = 0, whole = 0;
    while (at + 4 <= got.size()) {
        ASSERT_EQ('$', got[at]) << at;
        // The length is read back high byte first: 234 and 96 give 60000. The next header must
        // start right after that many bytes, so a report inside a packet would break the '$' check
        // or the comparison of the body.
        std::size_t len = static_cast<std::size_t>(got[at + 2] << 8 | got[at + 3]);
        ASSERT_LE(at + 4 + len, got.size());
        Bytes unit(got.begin() + static_cast<long>(at) + 4, got.begin() + static_cast<long>(at + 4 + len));
        if (got[at + 1] == 0) {
            EXPECT_EQ(body, unit);
            ++packets;
        } else {
            EXPECT_EQ(reportBody, unit);
            ++whole;
        }
        at += 4 + len;
    }
    // Nothing may be left over, which rules out a half-written unit at the end.
    EXPECT_EQ(got.size(), at);
    EXPECT_EQ(static_cast<std::size_t>(count), packets);
    // The number of reports is open, since some may be dropped, but at least one has to arrive
    // whole.
    EXPECT_GE(whole, 1u);
}
