// Races of the receive end and the session's clocks: the data sink fed on a
// network thread while other threads attach, detach, read track counters and
// set the media adapter; session timers started and stopped against the
// shared timer's tick; the frame state fed by two senders while the flags
// change.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"
#include "streamsvr/format/FrameInfo.h"
#include "streamsvr/session/DataSink.h"
#include "streamsvr/session/FrameState.h"
#include "streamsvr/session/SessionTimer.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Exercises the receiving end and the session clocks from several threads and checks the results
// by counting. A data sink takes a packet stream with known gaps while others attach, detach, read
// counters and install an adapter. Session timers are started and stopped over several seconds to
// catch a callback that arrives after stop. A frame state takes two unbroken sequences while its
// flags flip, and must report no loss.
struct CCopyFactory
{
    ITransformat* make(int, int) { return new CFakeTransformat(2); }
};

// Accepts frames and gives none back. Its release is empty because the test keeps the adapter on
// the stack.
class CIdleAdapter : public IMediaAdapter
{
public:
    int inputFrame(int, const CMediaFrame&) override { return 0; }
    int outputFrame(int, CMediaFrame&) override { return -1; }
    void release() override {}
};

struct CCount
{
    void onPacket(int, CMediaFrame&) { ++calls; }
    // Atomic because packets arrive on one thread and the test reads the total on another.
    std::atomic<int> calls{0};
};

class CCountingObserver : public IMediaEventObserver
{
public:
    std::int32_t onSessionEvent(std::int32_t event, MediaEventInfo*) override
    {
        // Other events are ignored; the totals are atomic because two senders can report at the
        // same time.
        if (event == CFrameState::eventLostFrame)
            ++lost;
        else if (event == CFrameState::eventFrameInfo)
            ++infos;
        return 0;
    }
    std::atomic<int> lost{0}, infos{0};
};

}  // namespace

TEST(SinkTimerRace, DataSinkFedOnANetworkThreadWhileOthersAttachDetachReadCountersAndSetTheAdapter)
{
    CDataSink* sink = CDataSink::create();
    ASSERT_NE(nullptr, sink);
    CCopyFactory factory;
    CCount raw, copies;
    ASSERT_EQ(0, sink->attach(packetRtp, CDataSink::PacketProc(&CCount::onPacket, &raw)));
    ASSERT_EQ(0, sink->init(packetRtp, MediaParameter(), CDataSink::TransformatCreateProc(&CCopyFactory::make, &factory),
                            true));
    const int packets = 20000;
    std::atomic<bool> running{true};
    // One sequence in ten is missing.
    std::thread network([&] {
        std::uint16_t seq = 1;
        for (int i = 0; i < packets; ++i) {
            // On every tenth packet one number is skipped: 1 to 9 are sent, 10 is left out and 11
            // follows. Over 20000 packets that makes 2000 lost, and the highest number, 22000,
            // stays below the 16-bit wrap.
            if (i % 10 == 9)
                ++seq;
            CMediaFrame f = frameOf(rtpPacket(seq++, 7, 64));
            ASSERT_EQ(0, sink->putPacket(0, f));
        }
        // Ends the attach and counter loops, so both keep working for as long as packets flow.
        running = false;
    });
    std::thread attacher([&] {
        while (running.load()) {
            // Attached and detached over and over, so the number of copies is unpredictable; the
            // check at the end looks at whether it is even.
            sink->attach(60, CDataSink::PacketProc(&CCount::onPacket, &copies));
            std::this_thread::yield();
            sink->detach(60);
        }
    });
    std::atomic<std::uint32_t> lostRead{0};
    std::thread counters([&] {
        while (running.load()) {
            MediaTrackInfo info = MediaTrackInfo();
            ASSERT_EQ(0, sink->getTrackInfo(0, &info));
            // Reading takes the losses since the previous read, so the separate readings have to
            // be added up.
            lostRead += info.lostSinceLastRead;
        }
    });
    // The application sets the adapter on a running session.
    CIdleAdapter adapter;
    std::thread application([&] {
        // The delay lets packets start flowing, so that the adapter is set on a sink in use.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The deleter does nothing, since the adapter is a local variable and must not be deleted
        // through the pointer.
        EXPECT_EQ(0, sink->setMediaAdapter(MediaAdapterPtr(&adapter, [](IMediaAdapter*) {})));
    });
    network.join();
    attacher.join();
    counters.join();
    application.join();
    MediaTrackInfo last = MediaTrackInfo();
    ASSERT_EQ(0, sink->getTrackInfo(0, &last));
    // Picks up losses that came after the counter thread's last read; without it the sum could
    // fall short of the total.
    lostRead += last.lostSinceLastRead;
    EXPECT_EQ(static_cast<std::uint32_t>(packets / 10), last.lostTotal);
    EXPECT_EQ(last.lostTotal, lostRead.load()) << "a lost count was read twice or never";
    EXPECT_EQ(packets, raw.calls.load());
    // The factory's converter is built with 2, for two copies of each packet. An odd total would
    // mean that a detach came between the two.
    EXPECT_EQ(0, copies.calls.load() % 2) << "a packet's copies were split by a detach";
    // Done while the adapter, factory and counters it refers to are still in scope.
    sink->destroy();
}

TEST(SinkTimerRace, SessionTimersStartedAndStoppedAgainstTheTick)
{
    ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
    {
        struct Timer
        {
            CSessionTimer* timer = nullptr;
            std::atomic<bool> started{false};
            std::atomic<int> calls{0}, late{0};
            void onTimer()
            {
                ++calls;
                // The flag is cleared after stop returns, so a callback that finds it false ran
                // too late.
                if (!started.load())
                    ++late;  // after stop returned
            }
        };
        const int count = 4;
        Timer timers[count];
        for (Timer& t : timers) {
            t.timer = CSessionTimer::create();
            ASSERT_NE(nullptr, t.timer);
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3300);
        std::vector<std::thread> threads;
        for (int k = 0; k < count; ++k) {
            threads.emplace_back([&, k] {
                Timer& t = timers[k];
                for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                    // Set before start, as the first callback could otherwise come before the flag
                    // and be counted as late.
                    t.started = true;
                    t.timer->start(1, CSessionTimer::Callback(&Timer::onTimer, &t));
                    // Runs for 50 to 199 ms, differently for each thread and pass: k = 1 and i = 2
                    // give 50 + 85 = 135 ms. The spread makes stop fall at varied moments around
                    // the tick.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50 + (i * 37 + k * 11) % 150));
                    t.timer->stop();
                    t.started = false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1 + (i + k) % 5));
                }
            });
        }
        // Sessions come and go meanwhile.
        std::atomic<int> churnCalls{0};
        // Creates and destroys timers while the tick runs, so the shared list changes under it.
        // The callback target outlives each timer, which is stopped and destroyed inside the loop.
        threads.emplace_back([&] {
            struct Churn
            {
                std::atomic<int>* calls;
                void onTimer() { ++*calls; }
            } churn{&churnCalls};
            while (std::chrono::steady_clock::now() < end) {
                CSessionTimer* t = CSessionTimer::create();
                t->start(1, CSessionTimer::Callback(&Churn::onTimer, &churn));
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                t->stop();
                t->destroy();
            }
        });
        for (std::thread& th : threads)
            th.join();
        int calls = 0;
        for (Timer& t : timers) {
            EXPECT_EQ(0, t.late.load()) << "a callback ran after stop returned";
            calls += t.calls.load();
            t.timer->destroy();
        }
        // Summed over all four timers, because a single one may happen to be stopped at each tick.
        EXPECT_GT(calls, 0) << "no tick reached a started timer";
        // Destroyed timers are unlinked at the next tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    // Comes after the wait above, so the tick has had time to drop the destroyed timers while its
    // threads still exist.
    NetFramework::CNetThread::DestroyThreadPool();
}

TEST(SinkTimerRace, FrameStateFedByTwoSendersWhileTheFlagsChange)
{
    CCountingObserver observer;
    CFrameState state(&observer);
    state.setFlags(CFrameState::flagLostFrame | CFrameState::flagFrameInfo);
    std::atomic<bool> running{true};
    // Each sender has its own frame info and shares just the state, which is what the test puts
    // under contention.
    auto sender = [&](std::uint32_t channel) {
        CFrameInfo info;
        // Runs from 1 to 20000 without a hole, so any loss reported is false.
        for (std::uint32_t seq = 1; seq <= 20000; ++seq) {
            CMediaFrame f(16, 0);
            f.setSequence(seq);
            f.setType('P');
            ASSERT_EQ(0, CFrameState::fillFrameInfo(&info, channel, CFrameState::kindMediaFrame, &f, 0, 0));
            state.onFrameInfo(&info, 80, 16);
        }
    };
    std::thread flags([&] {
        for (int i = 0; running.load(); ++i) {
            // Odd passes switch loss detection off and even ones switch it on again. Frame info
            // stays on in both, which is why some reports can be expected at the end.
            state.setFlags(i % 2 ? CFrameState::flagFrameInfo : CFrameState::flagLostFrame | CFrameState::flagFrameInfo);
            std::this_thread::yield();
        }
    });
    // Different channels, so each sequence has to be followed by itself; mixed together, the two
    // would look full of gaps.
    std::thread video(sender, 0u), audio(sender, 2u);
    video.join();
    audio.join();
    // Cleared after both senders have ended, so the flags keep changing through the whole run.
    running = false;
    flags.join();
    // Restarting the gap test never invents a gap in unbroken sequences.
    EXPECT_EQ(0, observer.lost.load());
    EXPECT_GT(observer.infos.load(), 0);
}
