/*
 * Checks how CMediaFrame behaves over its two kinds of memory, a packet shared between copies and
 * a raw buffer supplied by the caller, and how it answers for an unknown kind. Type and bytes
 * belong to the shared packet, while the level is kept by each frame object. CMediaFrame and
 * CFrameInfo are also used through NetFramework::CMediaPacket, where release ends the use of a
 * heap object.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "streamsvr/format/FrameInfo.h"
#include "streamsvr/format/MediaFrame.h"

using namespace Orvane;
using StreamSvr::CMediaFrame;

TEST(SvrMediaFrame, PacketBackedSharesHeaderNotRecord)
{
    CMediaFrame a(64, CMediaFrame::memPacket);
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(4u, a.getMediaIndex());
    const char text[] = "hello";
    EXPECT_EQ(5u, a.setBuffer(text, 5));
    EXPECT_EQ(5u, a.size());
    EXPECT_EQ(0, std::memcmp(a.getBuffer(), "hello", 5));
    CMediaFrame b(a);
    b.setType('I');
    b.setLevel(3);
    EXPECT_EQ('I', a.getType());  // the packet is shared
    EXPECT_EQ(0, a.getLevel());   // the record is not
    EXPECT_EQ(a.getBuffer(), b.getFrame().getBuffer());
    // A null source sets nothing, whatever length is given.
    EXPECT_EQ(0u, a.setBuffer(nullptr, 3));

    // Through the send buffer's interface.
    NetFramework::CMediaPacket* p = new CMediaFrame(a);
    // The same address as in a: wrapping the frame for sending copies no media bytes.
    EXPECT_EQ(reinterpret_cast<const char*>(a.getBuffer()), p->getBuffer());
    p->release();
}

TEST(SvrMediaFrame, RawBuffer)
{
    // A raw frame is valid before it has a buffer, so valid alone does not mean that there is
    // data.
    CMediaFrame r(0, CMediaFrame::memRaw);
    EXPECT_TRUE(r.valid());
    EXPECT_EQ(0u, r.size());
    std::uint8_t buf[10] = {0};
    EXPECT_EQ(10u, r.setBuffer(buf, 10));
    EXPECT_EQ(10u, r.size());
    // The frame points at the caller's array, so the array has to outlive its use.
    EXPECT_EQ(buf, r.getBuffer());
    // Channel and time have no packet to live in here, so the getters answer with -1.
    EXPECT_EQ(static_cast<std::uint32_t>(-1), r.getChannel());
    EXPECT_DOUBLE_EQ(-1.0, r.getTime());
    EXPECT_EQ(nullptr, r.getPacketBuffer());
    EXPECT_FALSE(r.getFrame().valid());
    std::uint32_t end = 0, state = 0;
    r.setRawInfo({&end, &state, 77});
    ASSERT_NE(nullptr, r.getRawInfo());
    EXPECT_EQ(77u, r.getRawInfo()->endOffset);
}

TEST(SvrMediaFrame, UnknownMemoryType)
{
    CMediaFrame u(10, 7);
    EXPECT_FALSE(u.valid());
    EXPECT_EQ(7u, u.getMemoryType());
    EXPECT_EQ(nullptr, u.getBuffer());
    EXPECT_EQ(0u, u.size());
    EXPECT_FALSE(u.resize(1));
    CMediaFrame k(10, CMediaFrame::memPacket);
    k.setLevel(2);
    k = u;  // refused: unchanged
    // Type 0 is packet memory: assigning from an invalid frame leaves k's memory and level as they
    // were.
    EXPECT_EQ(0u, k.getMemoryType());
    EXPECT_EQ(2, k.getLevel());
    CMediaFrame r(0, CMediaFrame::memRaw);
    k = r;  // assignment takes the memory type along
    EXPECT_EQ(1u, k.getMemoryType());
}

TEST(SvrFrameInfo, TimingRecordThroughThePacketInterface)
{
    StreamSvr::CFrameInfo* info = new StreamSvr::CFrameInfo();
    info->timing().sequence = 9;
    NetFramework::CMediaPacket* p = info;
    // For this class getBuffer gives the address of the timing record itself, so the cast must
    // name exactly that type.
    const StreamSvr::CFrameInfo::Timing* t = reinterpret_cast<const StreamSvr::CFrameInfo::Timing*>(p->getBuffer());
    EXPECT_EQ(9u, t->sequence);
    EXPECT_EQ(0u, t->handOverTime);
    p->release();
}
