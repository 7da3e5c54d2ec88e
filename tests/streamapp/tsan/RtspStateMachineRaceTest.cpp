// Requests queued on one thread while answers arrive on another: each
// request leaves once, in CSeq order, and every answer is matched.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "streamapp/RtspMethod.h"
#include "streamapp/RtspStateMachine.h"

using namespace Orvane::StreamApp;

namespace {

// Stands in for the connection below the state machine: a request handed to sendRequest is logged
// in sent and queued in inFlight, where the test's server thread picks it up and answers through
// onResponse. The mutex guards both containers, while answered is atomic because dealResponse
// takes no lock.
struct Wire : IRtspStateOwner
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::uint32_t> inFlight;
    std::vector<std::uint32_t> sent;
    std::atomic<int> answered{0};

    int sendRequest(std::uint32_t cseq, int) override
    {
        std::lock_guard<std::mutex> g(mutex);
        sent.push_back(cseq);
        inFlight.push_back(cseq);
        cv.notify_one();
        return 0;
    }
    int dealResponse(std::uint32_t, std::uint32_t, int, const char*) override
    {
        ++answered;
        return 0;
    }
};

}  // namespace

TEST(RtspStateTableThreads, QueueAndAnswerFromTwoThreads)
{
    const std::uint32_t count = 2000;
    Wire wire;
    CRtspStateMachine table(&wire);
    ASSERT_EQ(table.queueRequest(1, RTSP_DESCRIBE), 0);
    std::thread server([&] {
        // Runs to count + 1, or 2001 answers: the DESCRIBE queued first plus the 2000 requests of
        // the loop below.
        for (std::uint32_t done = 0; done < count + 1;) {
            std::unique_lock<std::mutex> lock(wire.mutex);
            wire.cv.wait(lock, [&] { return !wire.inFlight.empty(); });
            std::uint32_t cseq = wire.inFlight.front();
            wire.inFlight.pop_front();
            // Unlocked before onResponse, since a sendRequest made from inside that call would
            // lock the same non-recursive mutex and deadlock.
            lock.unlock();
            EXPECT_EQ(table.onResponse(cseq, 200, "ok"), 0);
            ++done;
        }
    });
    for (std::uint32_t cseq = 2; cseq < count + 2; ++cseq)
        ASSERT_EQ(table.queueRequest(cseq, cseq % 3 ? RTSP_OPTIONS : RTSP_GET_PARAMETER), 0);
    server.join();
    ASSERT_EQ(wire.sent.size(), count + 1);
    // No lock needed after the join. CSeq starts at 1, so sent[0] is 1 and sent[2000] is 2001; a
    // duplicate, gap or swap breaks the match.
    for (std::uint32_t i = 0; i < wire.sent.size(); ++i)
        EXPECT_EQ(wire.sent[i], i + 1);
    EXPECT_EQ(wire.answered.load(), static_cast<int>(count + 1));
    EXPECT_EQ(table.outstandingCount(), 0u);
    EXPECT_EQ(table.confirmedState(), S_DESCRIBED);
}
