/*
 * Exercises CPacket handles over a shared body: how size, capacity and extension are laid out,
 * what an empty handle answers, and when a wrapped caller buffer is handed back. Copies refer to
 * one body, so a resize through one handle shows in the others, and the release delegate runs when
 * the last handle goes. One test swaps the allocator in the shared PacketManagerInternal instance
 * and has to put it back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "infra/Log.h"
#include "memory/Packet.h"
#include "memory/PacketManagerInternal.h"
#include "support/FoundationTestSupport.h"

using namespace Orvane;
using Memory::CPacket;
using LumaTest::LogCapture;

namespace {

struct ReleaseLog
{
    // Raised after buffer and length are stored; the tests read it to tell whether the release has
    // happened yet.
    std::atomic<int> calls{0};
    void* buffer = nullptr;
    std::uint32_t length = 0;
    void onRelease(void* b, std::uint32_t n)
    {
        buffer = b;
        length = n;
        calls++;
    }
};

} // namespace

TEST(Packet, SizeCapacityAndExtension)
{
    struct Case
    {
        // Capacity is the size rounded up to a multiple of 4: 10 becomes 12, 13 becomes 16, 12
        // stays 12 and 0 stays 0. The extension does not count towards it, and 255 is the largest
        // one tried here.
        std::uint32_t size, ext, capacity;
    } cases[] = {{10, 0, 12}, {12, 0, 12}, {1, 3, 4}, {0, 16, 0}, {13, 255, 16}};
    for (const Case& c : cases) {
        CPacket p(c.size, c.ext);
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(p.size(), c.size) << c.size;
        EXPECT_EQ(p.capacity(), c.capacity) << c.size;
        EXPECT_EQ(p.getExtSize(), c.ext);
        if (c.ext) {
            ASSERT_NE(p.getExtBuffer(), nullptr);
            // Data, extension and the body record do not overlap.
            std::memset(p.getBuffer(), 0xAA, p.capacity());
            std::memset(p.getExtBuffer(), 0x55, c.ext);
            EXPECT_GE(p.getExtBuffer(), p.getBuffer() + p.capacity());
        } else {
            EXPECT_EQ(p.getExtBuffer(), nullptr);
        }
    }
}

TEST(Packet, PutBufferAndResizeStayWithinCapacity)
{
    CPacket p(10);
    const char data[] = "abcde";
    // Only the part that fits is copied and its length returned: 12 - 10 leaves room for 2 of the
    // 5 bytes.
    EXPECT_EQ(p.putBuffer(data, 5), 2u);  // length 10 of capacity 12
    EXPECT_EQ(p.size(), 12u);
    EXPECT_EQ(std::memcmp(p.getBuffer() + 10, "ab", 2), 0);
    EXPECT_EQ(p.putBuffer(data, 5), 0u);
    EXPECT_TRUE(p.resize(12));
    EXPECT_FALSE(p.resize(13));
    EXPECT_EQ(p.size(), 12u);
    // Resizing to 0 moves the write position back to the start, so the next putBuffer writes at
    // offset 0 and its 5 bytes fit again.
    EXPECT_TRUE(p.resize(0));
    EXPECT_EQ(p.putBuffer(data, 5), 5u);
    EXPECT_EQ(p.size(), 5u);
    EXPECT_EQ(std::memcmp(p.getBuffer(), data, 5), 0);
}

TEST(Packet, EmptyPacketAnswersNothing)
{
    CPacket p;
    EXPECT_FALSE(p.valid());
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.capacity(), 0u);
    EXPECT_EQ(p.getBuffer(), nullptr);
    EXPECT_EQ(p.getExtBuffer(), nullptr);
    EXPECT_EQ(p.getExtSize(), 0u);
    EXPECT_EQ(p.putBuffer("x", 1), 0u);
    // Even length 0 is refused here, because there is no body to hold a length.
    EXPECT_FALSE(p.resize(0));
}

TEST(Packet, CopiesShareTheBody)
{
    CPacket a(8);
    CPacket b(a);
    CPacket c;
    c = b;
    EXPECT_EQ(a.getBuffer(), b.getBuffer());
    EXPECT_EQ(a.getBuffer(), c.getBuffer());
    c = c;  // self-assignment keeps the body
    EXPECT_EQ(c.getBuffer(), a.getBuffer());
    // The length lives in the shared body, so shrinking through b changes what a reports.
    b.resize(3);
    EXPECT_EQ(a.size(), 3u);
    c = CPacket(4);
    EXPECT_NE(c.getBuffer(), a.getBuffer());
}

TEST(Packet, ExtensionAbove255IsRefused)
{
    LogCapture log;
    CPacket p(16, 256);
    EXPECT_FALSE(p.valid());
    EXPECT_NE(log.text().find("ext size(256)"), std::string::npos) << log.text();
}

TEST(Packet, FailingAllocatorGivesEmptyPacketAndLogs)
{
    // Static because a member function of a local class cannot use the enclosing function's
    // automatic variables.
    static std::atomic<int> asked{0};
    struct Failing
    {
        static void* alloc(std::size_t) { asked++; return nullptr; }
    };
    Memory::PacketManagerInternal* manager = Memory::PacketManagerInternal::instance();
    LogCapture log;
    manager->setPolicy(&Failing::alloc, Memory::PacketManagerInternal::FreeProc());
    CPacket p(100, 7);
    // Empty delegates bring back the default allocation. The manager is shared, so without this
    // the valid packet at the end of this test, and later tests, would get no memory.
    manager->setPolicy(Memory::PacketManagerInternal::AllocProc(),
                       Memory::PacketManagerInternal::FreeProc());
    EXPECT_FALSE(p.valid());
    // One request only: a failed allocation is not tried again.
    EXPECT_EQ(asked.load(), 1);
    EXPECT_NE(log.text().find("PacketInternal::create(): NO enough, need size(100) ext(7)\n"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(CPacket(100, 7).valid());
}

TEST(Packet, HugeSizeIsRefusedWithoutOverflow)
{
    // Rounding this size up to a multiple of 4 in 32 bits would wrap to 0, so the packet has to
    // come out invalid instead of tiny.
    CPacket p(0xFFFFFFFFu);
    EXPECT_FALSE(p.valid());
}

TEST(Packet, WrappedBufferReleasedOnceWithFinalLength)
{
    ReleaseLog log;
    char* buffer = static_cast<char*>(std::malloc(64));
    {
        CPacket p(buffer, 64, CPacket::ReleaseProc(&ReleaseLog::onRelease, &log));
        EXPECT_EQ(p.size(), 64u);
        EXPECT_EQ(p.capacity(), 64u);
        EXPECT_EQ(p.getExtBuffer(), nullptr);
        EXPECT_EQ(p.getBuffer(), reinterpret_cast<std::uint8_t*>(buffer));
        CPacket q = p;
        // Dropping p leaves q as the sole owner; the release must wait for q and then report q's
        // last length, 20, not the original 64.
        p = CPacket();
        q.resize(20);
        EXPECT_EQ(log.calls.load(), 0);
    }
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.buffer, buffer);
    EXPECT_EQ(log.length, 20u);
    // The delegate only records the call, so the test still owns the malloc block and frees it
    // after the release.
    std::free(buffer);

    // An empty release delegate is allowed: nothing is called.
    char local[4];
    { CPacket p(local, 4, CPacket::ReleaseProc()); }
}

TEST(PacketManager, NoPool)
{
    EXPECT_EQ(Memory::CPacketManager::instance()->getBufferSize(), 0u);
}
