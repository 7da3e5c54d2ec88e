/*
 * Checks the 128-byte header that a CMediaFrame carries beside its payload, by calling setters and
 * reading back both the raw bytes and the getters. setType() writes the kind into byte 0, and the
 * kind decides where the attribute goes, so the type has to be set first. Copies share one header,
 * while a frame made without a size has none and ignores what is set.
 */
#include <gtest/gtest.h>

#include "streamsvr/format/stream/MediaFrame.h"

using Orvane::Stream::CMediaFrame;

TEST(StreamMediaFrame, NewFrameHeader)
{
    CMediaFrame f(100);
    ASSERT_TRUE(f.valid());
    ASSERT_EQ(128u, f.getExtSize());
    const std::uint8_t* h = f.getExtBuffer();
    for (int i = 0; i < 128; ++i) {
        int want = (i == 1 || i == 2) ? 1 : (i == 24 ? 100 : 0);
        EXPECT_EQ(want, h[i]) << i;
    }
    EXPECT_EQ(0u, f.size());
    EXPECT_EQ(100u, f.capacity());
    EXPECT_EQ(0, f.getType());  // kind still 0: warns and gives 0
}

TEST(StreamMediaFrame, TypeMapping)
{
    struct Case
    {
        int letter;
        std::uint8_t kind;
        int at;  // where the letter lands, -1 nowhere
    } cases[] = {{'S', 'X', 16}, {'M', 'X', 16}, {'D', 'X', 16}, {'P', 'V', 18},
                 {'I', 'V', 18}, {1, 'V', 18},   {2, 'V', 18},   {'A', 'A', -1}};
    for (const Case& c : cases) {
        CMediaFrame f(8);
        f.setType(c.letter);
        const std::uint8_t* h = f.getExtBuffer();
        EXPECT_EQ(c.kind, h[0]);
        if (c.at >= 0)
            EXPECT_EQ(c.letter, h[c.at]);
        else
            EXPECT_EQ(0, h[16] | h[18]);
        EXPECT_EQ(c.letter, f.getType());
    }
}

TEST(StreamMediaFrame, AttributesStampsTime)
{
    CMediaFrame f(8);
    f.setTypeAttribute(9);  // kind 0: nothing
    EXPECT_EQ(0, f.getExtBuffer()[16] | f.getExtBuffer()[17]);
    f.setType('A');
    f.setTypeAttribute(7);
    EXPECT_EQ(7, f.getExtBuffer()[16]);
    f.setType('P');
    f.setTypeAttribute(5);
    EXPECT_EQ(5, f.getExtBuffer()[17]);

    // All six slots are filled before any is read, so slots that overlapped would show. Slot 0
    // reads back as 0x10011111111, the second argument being the high word. Index 6 is past the
    // last slot: the write is ignored and the read gives 0.
    for (int i = 0; i <= 5; ++i)
        f.setTimeStamp(0x11111111u * (i + 1), 0x100u + i, i);
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ((std::uint64_t(0x100u + i) << 32) | (0x11111111u * (i + 1)), f.getTimeStamp(i));
    f.setTimeStamp(1, 1, 6);
    EXPECT_EQ(0u, f.getTimeStamp(6));

    // The fraction is cut to milliseconds, not rounded: 12.3456 is kept as 12 and 345, low byte
    // first.
    f.setTime(12.3456);
    EXPECT_EQ(12u, f.getExtBuffer()[28]);
    EXPECT_EQ(345, f.getExtBuffer()[76] | (f.getExtBuffer()[77] << 8));
    EXPECT_DOUBLE_EQ(12.345, f.getTime());
    f.setTime(3000000000.5);  // top bit of the seconds word: still positive
    EXPECT_DOUBLE_EQ(3000000000.5, f.getTime());

    f.setSequence(0xA1B2C3D4);
    f.setChannel(3);
    f.setFlagByte(0x5A);
    EXPECT_EQ(0xA1B2C3D4u, f.getSequence());
    EXPECT_EQ(3u, f.getChannel());
    EXPECT_EQ(0x5A, f.getExtBuffer()[3]);
}

TEST(StreamMediaFrame, EmptyFrameAndSharing)
{
    CMediaFrame e;
    EXPECT_FALSE(e.valid());
    e.setType('I');
    e.setTime(5.0);
    EXPECT_EQ(0, e.getType());
    EXPECT_DOUBLE_EQ(0.0, e.getTime());
    EXPECT_EQ(0u, e.getTimeStamp(0));

    CMediaFrame a(16);
    CMediaFrame b(a);
    b.setSequence(42);
    EXPECT_EQ(42u, a.getSequence());
    // Assigning a frame to itself must not release the buffer it still needs.
    b = b;
    EXPECT_EQ(42u, b.getSequence());
}
