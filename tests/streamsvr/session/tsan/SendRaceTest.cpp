// Races of the send side: strategy callbacks on the adaptation's threads
// against sendMedia and destroy, and one live source shared by two sessions
// started and stopped from two threads.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "support/StreamSessionTestUtil.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/session/LiveDataSource.h"
#include "streamsvr/session/TransportChannelIndepent.h"
#include "streamsvr/session/TransportChannelInterleave.h"
#include "streamsvr/session/TransportStrategy.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Puts the sending side under load from several threads at once. Two tests send through a
// transport channel with a strategy installed, then destroy the channel while the adaptation's own
// threads may still be calling back. The third lets two threads run the full life of a session on
// one live source while another thread delivers frames. The channel tests have no checks after
// sending, so they rely on a crash or a thread checker to show a race, whereas the last also
// compares counts at the end.
CTransportStrategy* startedStrategy()
{
    CTransportStrategy* s = new CTransportStrategy;
    TransStrategyConfig c = TransStrategyConfig();
    c.words[0] = 1;
    s->init(0, 0, NetAutoAdaptor::SendModeFast, c, nullptr, nullptr);
    return s;
}

// Joins several packets into one frame, each with its own interleaved header. Sequence numbers
// restart at 0 on each call, so successive frames repeat them.
CMediaFrame dollarPackets(int channel, int packets, std::size_t size)
{
    Bytes all;
    for (int i = 0; i < packets; ++i) {
        Bytes p = interleaved(rtpPacket(static_cast<std::uint16_t>(i), 7, size), static_cast<std::uint8_t>(channel));
        all.insert(all.end(), p.begin(), p.end());
    }
    return frameOf(all);
}

struct Pool
{
    Pool()
    {
        EXPECT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
        // The assistance object is a singleton, so whatever an earlier test left in it is dropped
        // before it is set up again.
        NetAutoAdaptor::CAssistanceImp::instance()->uninit();
        NetAutoAdaptor::CAssistanceImp::instance()->init(2, 1);
    }
    ~Pool()
    {
        // Reverse order of the constructor: the adaptation goes down while the thread pool still
        // exists.
        NetAutoAdaptor::CAssistanceImp::instance()->uninit();
        NetFramework::CNetThread::DestroyThreadPool();
    }
};

} // namespace

TEST(SendRace, StrategyCallbacksAgainstSendMediaAndDestroyOnTheInterleavedChannel)
{
    Pool pool;
    for (int round = 0; round < 5; ++round) {
        int pair[2];
        ASSERT_TRUE(NetTest::tcpPair(pair));
        NetFramework::CSockStream* s = new NetFramework::CSockStream;
        s->Attach(pair[0]);
        CTransportChannelInterleave* ch = CTransportChannelInterleave::create();
        ASSERT_EQ(0, ch->setInterleaveChannelSock(Memory::TSharedPtr<NetFramework::CSock>(s), 1));
        ch->addInterleaveChannel(0);
        ASSERT_EQ(0, ch->setTransStrategyProcessor(startedStrategy()));
        std::atomic<bool> stop{false};
        // Keeps reading so that a full socket buffer does not hold the sender back. The 5 ms poll
        // timeout lets the loop notice the stop flag when nothing arrives.
        std::thread drain([&] {
            char buf[65536];
            while (!stop.load()) {
                struct pollfd p = {pair[1], POLLIN, 0};
                if (::poll(&p, 1, 5) == 1 && ::recv(pair[1], buf, sizeof buf, 0) <= 0)
                    break;
            }
        });
        std::thread sender([&] {
            for (int i = 0; i < 200; ++i) {
                CMediaFrame f = frameOf(Bytes(3000, static_cast<std::uint8_t>(i)));
                ch->sendMedia(f, 0, 1);
            }
        });
        // The sender must be finished before the destroy below; what is raced against destroy is
        // the strategy's callbacks, not sendMedia.
        sender.join();
        // Waits 0, 3, 6, 9 and 12 ms over the five rounds, so that destroy meets the callbacks at
        // different stages.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        // Destroyed while the handler thread may still be inside the send processor.
        CTransportChannelInterleave::destroy(ch);
        // Set after the destroy, so the far end is still being read while the channel goes down.
        stop = true;
        drain.join();
        ::close(pair[1]);
    }
}

TEST(SendRace, StrategyCallbacksAgainstSendMediaAndDestroyOnTheIndependentChannel)
{
    Pool pool;
    for (int round = 0; round < 5; ++round) {
        std::uint16_t peerPort = 0;
        int ours = udpSocket("127.0.0.1");
        int peer = udpSocket("127.0.0.1", &peerPort);
        CTransportChannelIndepent* ch = CTransportChannelIndepent::create(0);
        ASSERT_EQ(0, ch->addDataChannel(ours, 0, "127.0.0.1", peerPort, true));
        ASSERT_EQ(0, ch->setTransStrategyProcessor(startedStrategy()));
        // Two senders share the channel with unequal loads, four packets of 1000 against two of
        // 200, so their calls interleave differently from round to round.
        std::thread a([&] {
            for (int i = 0; i < 100; ++i) {
                CMediaFrame f = dollarPackets(0, 4, 1000);
                ch->sendMedia(f, 0, 1);
            }
        });
        std::thread b([&] {
            for (int i = 0; i < 100; ++i) {
                CMediaFrame f = dollarPackets(0, 2, 200);
                ch->sendMedia(f, 0, 1);
            }
        });
        // Both senders end before the channel is destroyed, since they hold its bare pointer.
        a.join();
        b.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        CTransportChannelIndepent::destroy(ch);
        ::close(peer);
    }
}

TEST(SendRace, ALiveSourceSharedByTwoSessionsOnTwoThreads)
{
    std::atomic<int> destroyed{0};
    CLiveDataSource* source = new CLiveDataSource("shared");
    FakeLiveStream* stream = new FakeLiveStream(0, &destroyed);
    stream->eventInInit = 0;
    struct Maker
    {
        ILiveStreamSource* make(const char*) { return stream; }
        ILiveStreamSource* stream;
    } maker{stream};
    // The first init happens before any thread exists, so the frame thread already has an
    // initialised source behind the stream.
    ASSERT_EQ(0, source->init(LiveStreamCreateProc(&Maker::make, &maker)));
    ASSERT_EQ(0, source->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    std::atomic<bool> running{true};
    std::thread frames([&] {
        // The stream's own thread delivers frames meanwhile.
        while (running.load()) {
            stream->deliver(0, typedFrame(Bytes(64, 1), 'I'));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // One pass is a whole session: take a reference, register, init, set up, start, then undo it.
    // The release comes before the stop, so the stop must still work after this session has given
    // up its reference.
    auto session = [&](int id) {
        Consumer c;
        EventLog ev;
        for (int i = 0; i < 100; ++i) {
            source->addRef();
            source->registerEventProc(ev.proc());
            // Repeated on a source that is already initialised. The maker would return the same
            // stream pointer again.
            source->init(LiveStreamCreateProc(&Maker::make, &maker));
            // Gives the two sessions different tracks and channels: 0 and 0 for the first, 1 and 2
            // for the second.
            source->setPacketAttr(0, id, static_cast<std::uint8_t>(2 * id), TransformatCreateProc(), 1400);
            source->start(0, c.proc(), nullptr);
            MediaTrackInfo info = MediaTrackInfo();
            source->getTrackInfo(&info, id, 0);
            source->unRegisterEventProc(ev.proc());
            source->release();
            source->stop(0, c.proc(), nullptr);
        }
    };
    std::thread s1(session, 0), s2(session, 1);
    s1.join();
    s2.join();
    // Deliveries end before the checks, because destroy takes the stream away from under the frame
    // thread.
    running = false;
    frames.join();
    EXPECT_EQ(0, source->getRefCount());
    EXPECT_EQ(0, source->stopRefCount());
    EXPECT_FALSE(source->streamStarted());
    // The number itself depends on how the sessions overlapped; what must hold is that each start
    // was matched by a stop.
    EXPECT_EQ(stream->starts.load(), stream->stops.load());
    EXPECT_EQ(0, source->destroy());
    // Exactly one destroy for 201 init calls.
    EXPECT_EQ(1, destroyed.load());
}
