/*
 * Races detachPrint against a thread that keeps logging, and also calls it from inside the
 * delegate being detached. In the first case detachPrint has to wait for running calls; in the
 * second, waiting would mean waiting for itself. Both tests raise the threshold to 6 so that infof
 * lines reach the delegates, and put it back to 3.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "infra/Log.h"

using namespace Orvane::Infra;

namespace {

struct CSlowSink
{
    std::atomic<bool> detached{false};
    std::atomic<int> callsAfterDetach{0};
    std::atomic<int> calls{0};

    void print(const char*)
    {
        calls.fetch_add(1);
        // Keeps each call open for a while, so detachPrint is likely to land in the middle of one.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (detached.load())
            callsAfterDetach.fetch_add(1);
    }
};

struct CSelfDetacher
{
    PrintProc self;
    std::atomic<bool> done{false};
    void print(const char*)
    {
        // The exchange lets only the first call detach.
        if (!done.exchange(true)) {
            EXPECT_TRUE(detachPrint(self));
        }
    }
};

} // namespace

// The owner of a print delegate may free it as soon as detachPrint returns,
// even while other threads are in the middle of printing a line.
TEST(LogDetach, NoDelegateCallAfterDetachReturns)
{
    setPrintLogLevel(6);
    for (int round = 0; round < 20; ++round) {
        CSlowSink sink;
        PrintProc proc(&CSlowSink::print, &sink);
        ASSERT_TRUE(attachPrint(proc));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop.load())
                infof("detach race line\n");
        });
        // Wait until the delegate has been entered at least once, or the detach might meet no
        // running call.
        while (sink.calls.load() == 0)
            std::this_thread::yield();
        ASSERT_TRUE(detachPrint(proc));
        sink.detached.store(true);
        // Longer than the 2 ms inside print, so a call still running after the detach would
        // normally see the flag and be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.store(true);
        writer.join();
        EXPECT_EQ(sink.callsAfterDetach.load(), 0);
    }
    setPrintLogLevel(3);
}

TEST(LogDetach, DelegateDetachingItselfDoesNotWait)
{
    setPrintLogLevel(6);
    CSelfDetacher self;
    self.self = PrintProc(&CSelfDetacher::print, &self);
    ASSERT_TRUE(attachPrint(self.self));
    infof("self detach\n");
    EXPECT_TRUE(self.done.load());
    EXPECT_FALSE(detachPrint(self.self));
    setPrintLogLevel(3);
}
