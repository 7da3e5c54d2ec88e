// Run under ThreadSanitizer as well (label "tsan"): many threads copy and drop
// handles of one body at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "memory/Packet.h"

using Orvane::Memory::CPacket;

namespace {

struct ReleaseCounter
{
    std::atomic<int> calls{0};
    // Stored before calls is raised, so a reader that sees the call also sees its length.
    std::atomic<std::uint32_t> length{0};
    void onRelease(void*, std::uint32_t n)
    {
        length = n;
        calls++;
    }
};

} // namespace

TEST(PacketRace, WrappedBufferReleasedExactlyOnceAfterConcurrentCopies)
{
    // Static storage, so nothing has to free it and the delegate only counts.
    static char buffer[256];
    ReleaseCounter counter;
    {
        CPacket original(buffer, sizeof(buffer), CPacket::ReleaseProc(&ReleaseCounter::onRelease, &counter));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Captured by reference, so eight threads copy from the very same handle. That handle
            // must outlive them, which the joins inside this scope ensure.
            threads.emplace_back([&original] {
                // Kept across iterations, so shares are also released by assignment and at thread
                // end, not just when copy leaves its scope.
                CPacket held;
                for (int i = 0; i < 100000; ++i) {
                    CPacket copy(original);
                    if (i % 3 == 0) held = copy;  // assignment releases the previous share
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(counter.calls.load(), 0);
    }
    // The last handle went with the scope above: zero calls would mean a lost decrement, two a
    // count that reached zero twice.
    EXPECT_EQ(counter.calls.load(), 1);
    EXPECT_EQ(counter.length.load(), sizeof(buffer));
}

TEST(PacketRace, HeapBodySharedAcrossThreads)
{
    CPacket packet(1000, 16);
    ASSERT_TRUE(packet.valid());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Captured by value: each thread copies from its own handle, so only the body's count is
        // contended.
        threads.emplace_back([packet] {
            for (int i = 0; i < 50000; ++i) {
                CPacket a = packet;
                CPacket b;
                b = a;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(packet.size(), 1000u);
}
