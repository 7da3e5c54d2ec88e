/*
 * Checks the byte layout that OvFrameHeader puts around a payload: 24 basic bytes, an extension
 * whose size depends on the frame, the payload and an 8-byte trailer. Most tests set fields, let
 * build() size and write the frame, then read bytes at fixed offsets, while the parsing tests hand
 * raw buffers to the static readers. The order of calls matters: frame type before encode type and
 * sub type, then computeLength, then write on a buffer that already holds the payload.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/OvFrameHeader.h"

using namespace Orvane::StreamSvr;

namespace {

// The payload is copied in at headerLength before write() runs, because computeLength sees only
// its size and write can take the check value only from the bytes in the buffer. A successful
// write returns the header length, not the total.
std::vector<std::uint8_t> build(OvFrameHeader& h, const std::vector<std::uint8_t>& payload, std::uint32_t* hl = nullptr)
{
    std::uint32_t headerLength = 0;
    std::uint32_t total = h.computeLength(static_cast<std::uint32_t>(payload.size()), &headerLength);
    std::vector<std::uint8_t> buf(total);
    std::copy(payload.begin(), payload.end(), buf.begin() + headerLength);
    EXPECT_EQ(static_cast<int>(headerLength), h.write(buf.data(), total));
    if (hl)
        *hl = headerLength;
    return buf;
}

} // namespace

TEST(OvFrameHeader, H264IFrame1080p)
{
    OvFrameHeader h;
    h.setFrameType('I');
    h.setEncodeType(2);
    h.setFrameRate(25);
    h.setPictureSize(1920, 1080);
    h.setSequence(7);
    std::vector<std::uint8_t> payload(1000);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    std::uint32_t hl = 0;
    std::vector<std::uint8_t> f = build(h, payload, &hl);
    // 24 basic + 16 extension + 1000 payload + 8 trailer = 1048. The extension is two 4-byte items
    // and an 8-byte check item.
    ASSERT_EQ(1048u, f.size());
    EXPECT_EQ(40u, hl);
    EXPECT_EQ(0, std::memcmp(f.data(), "OVAV", 4));
    EXPECT_EQ(0xFD, f[4]);
    EXPECT_EQ(7u, getLe32(&f[8]));
    EXPECT_EQ(1048u, getLe32(&f[12]));
    EXPECT_EQ(16, f[22]);
    // Byte 23 is the sum of bytes 0 to 22 modulo 256, so it also covers the extension length in
    // byte 22.
    std::uint8_t sum = 0;
    for (int i = 0; i < 23; ++i)
        sum = static_cast<std::uint8_t>(sum + f[i]);
    EXPECT_EQ(sum, f[23]);
    // The 0x80 item stores the picture size in units of 8 pixels, one byte each: 1920 / 8 = 240
    // and 1080 / 8 = 135.
    const std::uint8_t want81[4] = {0x81, 0, 2, 25}, want80[4] = {0x80, 0, 240, 135};
    EXPECT_EQ(0, std::memcmp(&f[24], want81, 4));
    EXPECT_EQ(0, std::memcmp(&f[28], want80, 4));
    EXPECT_EQ(0x88, f[32]);
    EXPECT_EQ(OvFrameHeader::checkValue(payload.data(), 1000), getLe32(&f[33]));
    EXPECT_EQ(0, std::memcmp(&f[40], payload.data(), 1000));
    // The trailer repeats the tag in lower case and then the total length, so it starts at 40 +
    // 1000.
    EXPECT_EQ(0, std::memcmp(&f[1040], "ovav", 4));
    EXPECT_EQ(1048u, getLe32(&f[1044]));

    std::uint32_t pl = 0;
    EXPECT_EQ(40u, OvFrameHeader::getHeaderLength(f.data(), 1048, &pl));
    EXPECT_EQ(1000u, pl);
}

// The 4-byte size item works only when both sides divide by 8 and the quotient fits a byte. 1366 /
// 8 leaves a remainder and 2048 / 8 = 256 is too large, so both cases take the 8-byte 0x82 item
// with 16-bit sizes: 4 + 8 + 8 = 20. Switching the check off saves 8 bytes.
TEST(OvFrameHeader, ExtensionLengthByFrameKind)
{
    struct Case
    {
        int letter;
        int width, height;
        bool checkOff;
        int ext;
    } cases[] = {
        {'I', 1366, 768, false, 20}, {'I', 2048, 1536, false, 20}, {'J', 640, 480, false, 16},
        {'P', 1920, 1080, false, 8}, {'P', 1920, 1080, true, 0},   {'A', 0, 0, false, 16},
        {'B', 0, 0, false, 8},       {'W', 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        OvFrameHeader h;
        h.setFrameType(static_cast<std::uint8_t>(c.letter));
        h.setPictureSize(static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.height));
        h.setCheckDisabled(c.checkOff ? 1 : 0);
        std::uint32_t hl = 0;
        std::vector<std::uint8_t> f = build(h, {1, 2, 3, 4, 5}, &hl);
        EXPECT_EQ(static_cast<std::uint32_t>(24 + c.ext), hl) << c.letter;
        EXPECT_EQ(c.ext, f[22]);
        if (c.ext == 20) {
            EXPECT_EQ(0x82, f[28]);
            EXPECT_EQ(c.width, getLe16(&f[32]));
            EXPECT_EQ(c.height, getLe16(&f[34]));
        }
    }
}

TEST(OvFrameHeader, AudioItems)
{
    OvFrameHeader h;
    h.setFrameType('A');
    h.setEncodeType(14);
    h.setAudioParams(1, 2);
    h.setAudioExt(2, 1);
    std::vector<std::uint8_t> f = build(h, {9, 9});
    // Audio has two 4-byte items, 0x83 with the encode type in its third byte and 0x96 with the
    // audio extension values. The check item then starts at 24 + 8 = 32.
    const std::uint8_t want[8] = {0x83, 1, 14, 2, 0x96, 2, 1, 0};
    EXPECT_EQ(0xF0, f[4]);
    EXPECT_EQ(0, std::memcmp(&f[24], want, 8));
    EXPECT_EQ(0x88, f[32]);

    // The encode type goes where the frame type at the time says.
    OvFrameHeader late;
    late.setEncodeType(14);
    late.setFrameType('A');
    std::vector<std::uint8_t> g = build(late, {1});
    EXPECT_EQ(0, g[26]);
}

TEST(OvFrameHeader, TypesCheckDate)
{
    struct Case
    {
        int letter;
        std::uint8_t type, sub;
    } cases[] = {{1, 0xFD, 1}, {2, 0xFC, 1}, {'W', 0xF1, 0}, {'X', 0, 0}, {'B', 0xFE, 0}, {'J', 0xFB, 0}};
    for (const Case& c : cases) {
        OvFrameHeader h;
        // setFrameType overwrites the sub type, so the 9 set here survives in no case, not even
        // for the unknown letter 'X'.
        h.setSubType(9);
        h.setFrameType(static_cast<std::uint8_t>(c.letter));
        EXPECT_EQ(c.type, h.basicHeader()[4]);
        EXPECT_EQ(c.sub, h.basicHeader()[5]);
    }
    const std::uint8_t abc[3] = {0x61, 0x62, 0x63};
    // Three bytes do not fill a 32-bit word: they are taken little-endian and the missing top byte
    // counts as zero.
    EXPECT_EQ(0x00636261u, OvFrameHeader::checkValue(abc, 3));

    OvFrameHeader h;
    h.setDateTime(1521800430);  // 2018-03-23 10:20:30 UTC
    // From the top bit down: year since 2000 (6 bits), month (4), day (5), hour (5), minute (6),
    // second (6), all in UTC.
    std::uint32_t want = (18u << 26) | (3u << 22) | (23u << 17) | (10u << 12) | (20u << 6) | 30u;
    EXPECT_EQ(want, getLe32(h.basicHeader() + 16));
}

TEST(OvFrameHeader, HeaderLengthOfShortAndForeignBuffers)
{
    std::uint8_t b[64] = {'O', 'V', 'A', 'V'};
    // Extension length 16 makes the header 24 + 16 = 40 bytes, and with the trailer the smallest
    // complete frame is 48.
    b[22] = 16;
    std::uint32_t pl = 99;
    EXPECT_EQ(0u, OvFrameHeader::getHeaderLength(b, 30, &pl));  // 40-byte header does not fit
    EXPECT_EQ(0u, pl);
    // H <= L < H + 8: no room for the trailer, no underflow.
    EXPECT_EQ(0u, OvFrameHeader::getHeaderLength(b, 44, &pl));
    EXPECT_EQ(0u, pl);
    EXPECT_EQ(40u, OvFrameHeader::getHeaderLength(b, 48, &pl));
    EXPECT_EQ(0u, pl);
    std::uint8_t raw[10] = {1, 2, 3};
    // Without the tag the whole buffer counts as payload. The header length is 0 as in the
    // failures above, so only the payload length tells the two apart.
    EXPECT_EQ(0u, OvFrameHeader::getHeaderLength(raw, 10, &pl));
    EXPECT_EQ(10u, pl);
}

TEST(OvFrameHeader, WriteRefusesShortBuffer)
{
    OvFrameHeader h;
    h.setFrameType('P');
    std::uint32_t hl = 0;
    std::uint32_t total = h.computeLength(100, &hl);
    std::vector<std::uint8_t> buf(total - 1);
    EXPECT_EQ(-1, h.write(buf.data(), static_cast<std::uint32_t>(buf.size())));
    buf.resize(total);
    EXPECT_EQ(static_cast<int>(hl), h.write(buf.data(), total));
}

TEST(OvFrameHeader, AssistType)
{
    OvFrameHeader h;
    h.setFrameType('W');
    // The sub type has to follow the frame type, which would reset it.
    h.setSubType(6);
    std::vector<std::uint8_t> f = build(h, {1, 2});
    EXPECT_EQ(6, OvFrameHeader::getAssistType(f.data(), static_cast<std::uint32_t>(f.size())));
    f[4] = 0xFD;
    EXPECT_EQ(-1, OvFrameHeader::getAssistType(f.data(), static_cast<std::uint32_t>(f.size())));
    f[0] = 'X';
    EXPECT_EQ(-1, OvFrameHeader::getAssistType(f.data(), static_cast<std::uint32_t>(f.size())));
    EXPECT_EQ(-1, OvFrameHeader::getAssistType(nullptr, 0));
}
