// Receivers moved off a handler held in one step while their sockets are
// readable and other receivers close and start: each receiver is stepped on
// one thread at a time, never after it left, and each close is told once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ReceiverTestSupport.h"
#include "support/ServiceTestUtil.h"
#include "netframework/MediaRecvHandler.h"
#include "netframework/NetThread.h"
#include "platform/Processor.h"

using namespace Orvane::NetFramework;
using RecvTest::CHeldReceiver;
using ServiceTest::CRecorder;
using ServiceTest::waitUntil;

namespace {

// Drives 24 live receivers while one of them is held inside a step, then checks the counters each
// receiver kept about itself. The list owns the receivers, and its mutex is shared by the test
// thread, which starts and takes them, and a poker thread, which keeps poking them. A closed
// receiver moves from the list to a second vector, so its counters can still be read after the
// poker has been joined.
class Receivers
{
public:
    explicit Receivers(long target) : m_target(target) {}
    CHeldReceiver* start()
    {
        std::unique_ptr<CHeldReceiver> r(new CHeldReceiver);
        r->SetNotifyTarget(m_target);
        // A receiver that fails to start is destroyed here and never enters the list, so the poker
        // meets started ones only.
        if (r->StartReceive(0, 0, 1.0f) != 0)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live.push_back(std::move(r));
        return m_live.back().get();
    }
    // Takes the i-th one out of the live list (the caller closes it).
    std::unique_ptr<CHeldReceiver> take(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The index wraps, so 25 in a list of 24 picks slot 1; the list must not be empty. The
        // size stays the same until the erase, so both lines hit the same slot.
        std::unique_ptr<CHeldReceiver> r = std::move(m_live[i % m_live.size()]);
        m_live.erase(m_live.begin() + static_cast<long>(i % m_live.size()));
        return r;
    }
    void pokeAll()
    {
        // The lock is held for the whole sweep, so take() cannot pull out a receiver that is being
        // poked.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& r : m_live)
            r->poke();
    }
    std::vector<CHeldReceiver*> all()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<CHeldReceiver*> v;
        for (auto& r : m_live)
            v.push_back(r.get());
        return v;
    }

private:
    long m_target;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CHeldReceiver>> m_live;
};

} // namespace

TEST(RecvMoveRace, MovesOffAHeldHandlerDuringStepsAndClosesKeepEveryReceiverOnOneThread)
{
    Orvane::Platform::setProcessorCount(4);
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    {
        CRecorder target;
        Receivers live(target.GetID());
        for (int i = 0; i < 24; ++i)
            ASSERT_NE(live.start(), nullptr);
        std::atomic<bool> poking{true};
        std::thread poker([&] {
            while (poking) {
                live.pokeAll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<std::unique_ptr<CHeldReceiver>> gone;
        auto closeOne = [&](std::size_t i) {
            std::unique_ptr<CHeldReceiver> r = live.take(i);
            // Already off the list, the receiver gets no more pokes while it closes. It is kept in
            // gone afterwards, so its counters outlive the close.
            r->Close();
            EXPECT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, r->GetID()));
            EXPECT_TRUE(waitUntil([&] { return r->closed.load(); }));
            gone.push_back(std::move(r));
        };
        for (int round = 0; round < 6; ++round) {
            std::vector<CHeldReceiver*> now = live.all();
            // Each close is paired with a start, so the size stays 24 and rounds 0 to 5 hold slots
            // 0, 5, 10, 15, 20 and 1.
            CHeldReceiver* held = now[static_cast<std::size_t>(round * 5) % now.size()];
            held->hold(true);
            ASSERT_TRUE(held->waitInside()) << round;
            // While the moves run: closes and starts beside them.
            for (std::size_t k = 0; k < 3; ++k) {
                std::vector<CHeldReceiver*> cur = live.all();
                std::size_t at = (static_cast<std::size_t>(round) * 7 + k * 3) % cur.size();
                // The held receiver has to stay live until its release below. In round 0 slot 0 is
                // held, so the first close takes slot 1 instead.
                if (cur[at] == held)
                    at = (at + 1) % cur.size();
                closeOne(at);
                ASSERT_NE(live.start(), nullptr);
            }
            // Every other one is read, wherever it went.
            for (CHeldReceiver* r : live.all()) {
                if (r == held)
                    continue;
                // Only calls made after this point count, so a receiver that stopped being read
                // cannot pass on older reads.
                int before = r->calls;
                EXPECT_TRUE(waitUntil([&] { return r->calls > before; }, 5000)) << round;
            }
            held->hold(false);
        }
        poking = false;
        poker.join();
        while (!live.all().empty())
            closeOne(0);
        // The 24 first receivers and three more from each of six rounds make 42 here.
        for (auto& r : gone) {
            EXPECT_EQ(r->overlaps, 0);
            EXPECT_EQ(r->afterClose, 0);
            EXPECT_EQ(target.count(CNetHandler::MSG_RECEIVER_LEFT, r->GetID()), 1);
        }
        EXPECT_TRUE(waitUntil([] {
            for (int c : CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A))
                if (c != 0)
                    return false;
            return true;
        }));
        target.closeAndWait();
    }
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
    Orvane::Platform::setProcessorCount(0);
}
