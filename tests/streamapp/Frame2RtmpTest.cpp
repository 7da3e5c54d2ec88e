// The RTMP packer on its own: chunk headers and cuts, FLV tag bodies, time
// stamps, and what it refuses.
#include <gtest/gtest.h>

#include "support/RtmpTestUtil.h"
#include "streamapp/Frame2Rtmp.h"

using namespace Orvane::StreamApp;
using namespace StreamAppTest;
using FormatTest::fromHex;

namespace {

// One piece of packer output together with the data type makebuf reported for it.
struct Group
{
    int dataType;
    Bytes bytes;
};

// Takes output until the packer reports size 0. The buffer has exactly the announced size, and a
// short or failed write ends the loop, which could otherwise go on forever if the size never
// dropped.
std::vector<Group> drain(CFrame2Rtmp& r)
{
    std::vector<Group> out;
    while (std::uint32_t n = r.GetOutputSize()) {
        Group g{0, Bytes(n)};
        int written = r.makebuf(g.bytes.data(), n, &g.dataType);
        EXPECT_EQ(static_cast<int>(n), written);
        if (written != static_cast<int>(n))
            break;
        out.push_back(g);
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// length counts the header byte, so it must be at least 1. The default fill has no zero bytes and
// thus cannot form a start code by accident.
Bytes nal(std::uint8_t header, std::size_t length, std::uint8_t fill = 0x5A)
{
    Bytes b(length, fill);
    b[0] = header;
    return b;
}

Bytes annexB(std::initializer_list<Bytes> units)
{
    Bytes b;
    for (const Bytes& u : units) {
        b.insert(b.end(), {0, 0, 0, 1});
        b.insert(b.end(), u.begin(), u.end());
    }
    return b;
}

// Puts a four-byte big-endian length before each unit, the form expected in the message body. A
// unit of 291 bytes gets 00 00 01 23.
Bytes avcc(std::initializer_list<Bytes> units)
{
    Bytes b;
    for (const Bytes& u : units) {
        std::uint32_t n = static_cast<std::uint32_t>(u.size());
        b.insert(b.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        b.insert(b.end(), u.begin(), u.end());
    }
    return b;
}

// Twelve bytes; the second to fourth, 64 00 1F, reappear in the expected decoder configuration.
const Bytes kSps = fromHex("67 64 00 1F AC D9 40 50 05 BB 01 10");
const Bytes kPps = fromHex("68 EB E3 CB 22 C0");

// The seven header bytes are the same for any rawLength. The raw bytes run 1, 8, 15 and so on, so
// a shifted or missing byte changes the result.
Bytes adts(std::size_t rawLength)
{
    Bytes b = fromHex("FF F1 4C 40 00 1F FC");
    for (std::size_t i = 0; i < rawLength; ++i)
        b.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    return b;
}

// Feeds the groups to one dechunker in sending order, because a delta time stamp needs the
// messages before it. chunkSize must equal the packer's; 128 suits the tests that leave the
// packer's size alone.
std::vector<RtmpMessage> dechunk(const std::vector<Group>& groups, std::uint32_t chunkSize = 128)
{
    RtmpDechunker d(chunkSize);
    for (const Group& g : groups)
        EXPECT_TRUE(d.feed(g.bytes)) << d.error;
    return d.messages;
}

} // namespace

TEST(Frame2RtmpTest, VideoDataMessageIsCutAtTheChunkSize)
{
    CFrame2Rtmp r;
    Bytes unit = nal(0x41, 291);  // body 5 + 4 + 291 = 300
    Bytes payload = annexB({unit});
    ASSERT_EQ(0, r.PutFrame(payload.data(), static_cast<std::uint32_t>(payload.size()), 40, 'P', false));
    std::vector<Group> g = drain(r);
    ASSERT_EQ(1u, g.size());
    EXPECT_EQ(CFrame2Rtmp::dataFrame, g[0].dataType);
    const Bytes& b = g[0].bytes;
    // An 8-byte header, then the 300-byte body cut into 128, 128 and 44, with one header byte
    // before the second and third parts.
    ASSERT_EQ(8u + 128 + 1 + 128 + 1 + 44, b.size());
    // 55 is chunk type 1 (0x40) on chunk stream 21 (0x15). Then come the delta 0x28 = 40, the body
    // length 0x12C = 300 and message type 9, video.
    EXPECT_EQ(fromHex("55 00 00 28 00 01 2C 09"), Bytes(b.begin(), b.begin() + 8));
    // Continuation headers are type 3 on the same stream, 0xC0 + 0x15. The first sits at 8 + 128 =
    // 136, the second at 136 + 1 + 128 = 265.
    EXPECT_EQ(0xD5, b[136]);
    EXPECT_EQ(0xD5, b[265]);
    Bytes body = concat({fromHex("27 01 00 00 00"), avcc({unit})});
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 128), Bytes(b.begin() + 8, b.begin() + 136));
    std::vector<RtmpMessage> m = dechunk(g);
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(body, m[0].body);
}

TEST(Frame2RtmpTest, KeyFrameWithSequenceHeaderGivesTwoTypeZeroMessages)
{
    CFrame2Rtmp r;
    Bytes idr = nal(0x65, 700);
    Bytes sei = nal(0x06, 9);
    Bytes payload = annexB({sei, kSps, kPps, idr});
    ASSERT_EQ(0, r.PutFrame(payload.data(), static_cast<std::uint32_t>(payload.size()), 1000, 'I', true));
    std::vector<Group> g = drain(r);
    ASSERT_EQ(2u, g.size());
    EXPECT_EQ(CFrame2Rtmp::dataStartTag, g[0].dataType);
    EXPECT_EQ(CFrame2Rtmp::dataFrame, g[1].dataType);

    // The configuration repeats three SPS bytes after its version byte 01. E1 announces one SPS of
    // 0x000C = 12 bytes, and the later 01 one PPS of 6.
    Bytes config = concat({fromHex("17 00 00 00 00 01 64 00 1F FF E1 00 0C"), kSps, fromHex("01 00 06"), kPps});
    // 13 + 12 + 3 + 6 = 34 bytes, so the length fits the lowest byte of the header's three-byte
    // field.
    std::uint32_t n = static_cast<std::uint32_t>(config.size());
    // Type 0 on chunk stream 21, the frame's time stamp, message stream 1.
    Bytes head = {0x15, 0x00, 0x03, 0xE8, 0x00, 0x00, static_cast<std::uint8_t>(n), 0x09, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(concat({head, config}), g[0].bytes);
    EXPECT_EQ(0x15, g[1].bytes[0]);

    std::vector<RtmpMessage> m = dechunk(g);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(config, m[0].body);
    // The parameter sets and the SEI also stay in the frame message; sending them in the
    // configuration does not remove them here.
    EXPECT_EQ(concat({fromHex("17 01 00 00 00"), avcc({sei, kSps, kPps, idr})}), m[1].body);
    for (const RtmpMessage& x : m) {
        EXPECT_EQ(0, x.firstChunkType);
        EXPECT_EQ(1u, x.msid);
        EXPECT_EQ(1000u, x.timestamp);
    }

    // The next frame is a type-1 delta against it.
    Bytes p = annexB({nal(0x41, 50)});
    ASSERT_EQ(0, r.PutFrame(p.data(), static_cast<std::uint32_t>(p.size()), 1040, 'P', false));
    g = drain(r);
    ASSERT_EQ(1u, g.size());
    // The delta is 1040 - 1000 = 40 = 0x28.
    EXPECT_EQ(fromHex("55 00 00 28"), Bytes(g[0].bytes.begin(), g[0].bytes.begin() + 4));
}

TEST(Frame2RtmpTest, UnitsEndAtStartCodesAndAtThreeZeroBytes)
{
    struct Case
    {
        const char* payload;
        std::vector<Bytes> units;
    } cases[] = {
        {"00 00 01 41 AA 00 00 01 41 BB", {fromHex("41 AA"), fromHex("41 BB")}},
        {"00 00 00 01 41 AA 00 00 00 01 41 BB", {fromHex("41 AA"), fromHex("41 BB")}},
        // Trailing zeros before a longer start code and at the end.
        {"00 00 01 41 AA 00 00 00 00 01 41 BB 00 00 00", {fromHex("41 AA"), fromHex("41 BB")}},
        // Two zeros at the end stay with the unit; leading garbage is skipped.
        {"07 07 00 00 01 41 AA 00 00", {fromHex("41 AA 00 00")}},
        // Bytes between three zeros and the next start code are dropped.
        {"00 00 01 41 AA 00 00 00 CC 00 00 01 41 BB", {fromHex("41 AA"), fromHex("41 BB")}},
        // An empty unit between two start codes is not a unit.
        {"00 00 01 00 00 01 41 AA", {fromHex("41 AA")}},
    };
    for (const Case& c : cases) {
        // A fresh packer for each case, so that no time stamp or pending output carries over.
        CFrame2Rtmp r;
        Bytes p = fromHex(c.payload);
        ASSERT_EQ(0, r.PutFrame(p.data(), static_cast<std::uint32_t>(p.size()), 0, 'P', false)) << c.payload;
        std::vector<RtmpMessage> m = dechunk(drain(r));
        ASSERT_EQ(1u, m.size());
        Bytes want = fromHex("27 01 00 00 00");
        // The expected body holds the units in order, each with its own length, whatever start
        // code form preceded it.
        for (const Bytes& u : c.units) {
            Bytes one = avcc({u});
            want.insert(want.end(), one.begin(), one.end());
        }
        EXPECT_EQ(want, m[0].body) << c.payload;
    }
}

TEST(Frame2RtmpTest, RefusedFramesLeaveNothingToSend)
{
    Bytes key = annexB({kSps, kPps, nal(0x65, 40)});
    Bytes shortSps = annexB({fromHex("67 64 00"), kPps, nal(0x65, 40)});
    Bytes noPps = annexB({kSps, nal(0x65, 40)});
    std::vector<Bytes> many;
    // One more than the packer takes; the cases below test both sides of the limit, 16 and 17.
    for (int i = 0; i < 17; ++i)
        many.push_back(nal(0x41, 8));
    Bytes seventeen, sixteen;
    for (int i = 0; i < 17; ++i) {
        Bytes u = annexB({many[static_cast<std::size_t>(i)]});
        seventeen.insert(seventeen.end(), u.begin(), u.end());
        if (i < 16)
            sixteen.insert(sixteen.end(), u.begin(), u.end());
    }
    Bytes noUnit = fromHex("11 22 33 44");
    struct Case
    {
        const char* name;
        Bytes payload;
        int type;
        bool seqHeader;
        int result;
    } cases[] = {
        {"first video frame not I while the header is due", key, 'P', true, -1},
        {"J frame while the header is due", key, 'J', true, -1},
        {"SPS of three bytes", shortSps, 'I', true, -1},
        {"no PPS", noPps, 'I', true, -1},
        {"17 NAL units", seventeen, 'P', false, -1},
        {"16 NAL units", sixteen, 'P', false, 0},
        {"no start code", noUnit, 'P', false, -1},
        {"AAC shorter than its ADTS header", fromHex("FF F1 4C 40 00 1F"), 'A', false, -1},
        {"AAC of the ADTS header alone", fromHex("FF F1 4C 40 00 1F FC"), 'A', false, 0},
        {"unknown type", key, 'W', false, -1},
    };
    for (const Case& c : cases) {
        CFrame2Rtmp r;
        EXPECT_EQ(c.result, r.PutFrame(c.payload.data(), static_cast<std::uint32_t>(c.payload.size()), 0, c.type,
                                       c.seqHeader))
            << c.name;
        // A refusal must not leave part of a message behind, or the next drain would send it.
        if (c.result < 0) {
            EXPECT_EQ(0u, r.GetOutputSize()) << c.name;
        }
    }
    // Null pointers are refused as well: the frame data, the output buffer and the place for the
    // data type.
    CFrame2Rtmp r;
    EXPECT_EQ(-1, r.PutFrame(nullptr, 10, 0, 'P', false));
    std::uint8_t b[4];
    int dt = 0;
    EXPECT_EQ(-1, r.makebuf(nullptr, 4, &dt));
    EXPECT_EQ(-1, r.makebuf(b, 4, nullptr));
}

TEST(Frame2RtmpTest, AacSequenceHeaderFollowsTheSampleRate)
{
    // config packs five bits of object type, four of rate index and four of channels: 48000 has
    // index 3, which gives 11 88. sound holds FLV's coarser rate class in two bits, hence AE, AA,
    // A6 and A2. The unlisted rates 5000 and 0 get the configuration of 44100 but the lowest sound
    // class.
    struct Case
    {
        std::uint32_t rate;
        const char* config;
        std::uint8_t sound;
    } cases[] = {
        {96000, "10 08", 0xAE}, {88200, "10 88", 0xAE}, {64000, "11 08", 0xAE}, {48000, "11 88", 0xAE},
        {44100, "12 08", 0xAE}, {32000, "12 88", 0xAE}, {24000, "13 08", 0xAE}, {22050, "13 88", 0xAE},
        {16000, "14 08", 0xAA}, {12000, "14 88", 0xAA}, {11025, "15 08", 0xAA}, {8000, "15 88", 0xA6},
        {7350, "16 08", 0xA6},  {5000, "12 08", 0xA2},  {0, "12 08", 0xA2},
    };
    for (const Case& c : cases) {
        CFrame2Rtmp r;
        // The ADTS header is identical in all cases, so the expected differences come from this
        // call and not from the frame.
        r.SetSampleRate(c.rate);
        Bytes a = adts(20);
        ASSERT_EQ(0, r.PutFrame(a.data(), static_cast<std::uint32_t>(a.size()), 0, 'A', true));
        std::vector<Group> g = drain(r);
        ASSERT_EQ(2u, g.size());
        std::vector<RtmpMessage> m = dechunk(g);
        ASSERT_EQ(2u, m.size());
        EXPECT_EQ(20, m[0].csid);
        EXPECT_EQ(8, m[0].type);
        EXPECT_EQ(concat({fromHex("AF 00"), fromHex(c.config)}), m[0].body) << c.rate;
        // The message carries the frame without its seven-byte ADTS header.
        Bytes raw(a.begin() + 7, a.end());
        EXPECT_EQ(concat({Bytes{c.sound, 0x01}, raw}), m[1].body) << c.rate;
    }
}

TEST(Frame2RtmpTest, LargeDeltaUsesTheExtendedTimeStampOnEveryChunk)
{
    CFrame2Rtmp r;
    Bytes first = annexB({nal(0x41, 10)});
    // Sets the base at time 0, so the next frame's delta is the full 0x1000000, one bit too wide
    // for the 24-bit field.
    ASSERT_EQ(0, r.PutFrame(first.data(), static_cast<std::uint32_t>(first.size()), 0, 'P', false));
    std::vector<Group> all = drain(r);
    Bytes big = annexB({nal(0x41, 200)});  // body 209: two chunks
    ASSERT_EQ(0, r.PutFrame(big.data(), static_cast<std::uint32_t>(big.size()), 0x1000000, 'P', false));
    std::vector<Group> g = drain(r);
    ASSERT_EQ(1u, g.size());
    const Bytes& b = g[0].bytes;
    // FF FF FF marks the extended form, and the real delta follows the message type in four bytes.
    // The length 0xD1 is 5 + 4 + 200 = 209.
    EXPECT_EQ(fromHex("55 FF FF FF 00 00 D1 09 01 00 00 00"), Bytes(b.begin(), b.begin() + 12));
    // The continuation chunk: its 1-byte header and the same extended field.
    EXPECT_EQ(fromHex("D5 01 00 00 00"), Bytes(b.begin() + 12 + 128, b.begin() + 12 + 128 + 5));
    // 209 - 128 = 81 bytes remain for the second chunk, whose header grows to five bytes.
    EXPECT_EQ(12u + 128 + 5 + 81, b.size());
    all.push_back(g[0]);
    std::vector<RtmpMessage> m = dechunk(all);
    ASSERT_EQ(2u, m.size());
    EXPECT_TRUE(m[1].extended);
    EXPECT_EQ(0x1000000u, m[1].timestamp);

    // 0xFFFFFF itself does not fit the field either.
    CFrame2Rtmp r2;
    // This value is the marker for the extended form, so it has to be written in that form itself.
    ASSERT_EQ(0, r2.PutFrame(first.data(), static_cast<std::uint32_t>(first.size()), 0xFFFFFF, 'P', false));
    g = drain(r2);
    EXPECT_EQ(fromHex("55 FF FF FF 00 00 13 09 00 FF FF FF"), Bytes(g[0].bytes.begin(), g[0].bytes.begin() + 12));
}

TEST(Frame2RtmpTest, AbsoluteTimeStampsTheTypeZeroMessages)
{
    CFrame2Rtmp r;
    const std::uint64_t start = 1700000000123ull;
    r.SetAbsoluteTime(start);
    Bytes key = annexB({kSps, kPps, nal(0x65, 300)});
    ASSERT_EQ(0, r.PutFrame(key.data(), static_cast<std::uint32_t>(key.size()), 5000, 'I', true));
    std::vector<Group> g = drain(r);
    Bytes p = annexB({nal(0x41, 30)});
    ASSERT_EQ(0, r.PutFrame(p.data(), static_cast<std::uint32_t>(p.size()), 5040, 'P', false));
    for (const Group& x : drain(r))
        g.push_back(x);
    std::vector<RtmpMessage> m = dechunk(g);
    ASSERT_EQ(3u, m.size());
    // The field has 32 bits, so the low half of the start time is sent: 3487918203. That exceeds
    // 24 bits, hence the extended form below.
    std::uint32_t low = static_cast<std::uint32_t>(start);
    EXPECT_EQ(low, m[0].timestamp);
    EXPECT_EQ(low, m[1].timestamp);
    EXPECT_TRUE(m[1].extended);
    // The delta still comes from the frames' own times, 5040 - 5000 = 40, and is added to the
    // absolute start.
    EXPECT_EQ(low + 40, m[2].timestamp);
    EXPECT_EQ(1, m[2].firstChunkType);
}

TEST(Frame2RtmpTest, EveryChunkSizeCutsTheExactBodies)
{
    // 5 is the smallest size accepted and as long as the video tag's own header, so the first
    // chunk ends right before the data. 1 << 20 exceeds these bodies, which then stay uncut.
    for (std::uint32_t size : {5u, 6u, 11u, 64u, 128u, 4096u, 1u << 20}) {
        CFrame2Rtmp r;
        r.SetChunkSize(size);
        r.SetSampleRate(48000);
        Bytes idr = nal(0x65, 1000);
        Bytes key = annexB({kSps, kPps, idr});
        ASSERT_EQ(0, r.PutFrame(key.data(), static_cast<std::uint32_t>(key.size()), 0, 'I', true)) << size;
        std::vector<Group> g = drain(r);
        Bytes a = adts(300);
        ASSERT_EQ(0, r.PutFrame(a.data(), static_cast<std::uint32_t>(a.size()), 0, 'A', true)) << size;
        for (const Group& x : drain(r))
            g.push_back(x);
        // Receives video and audio through one dechunker. Messages 0 and 2 are the two sequence
        // headers, 1 and 3 the frames.
        RtmpDechunker d(size);
        for (const Group& x : g)
            ASSERT_TRUE(d.feed(x.bytes)) << size << ": " << d.error;
        ASSERT_EQ(4u, d.messages.size()) << size;
        EXPECT_EQ(concat({fromHex("17 01 00 00 00"), avcc({kSps, kPps, idr})}), d.messages[1].body) << size;
        EXPECT_EQ(concat({fromHex("AE 01"), Bytes(a.begin() + 7, a.end())}), d.messages[3].body) << size;
    }
    CFrame2Rtmp r;
    // One below the smallest working size; the refusal shows up in PutFrame.
    r.SetChunkSize(4);
    Bytes p = annexB({nal(0x41, 10)});
    EXPECT_EQ(-1, r.PutFrame(p.data(), static_cast<std::uint32_t>(p.size()), 0, 'P', false));
}

TEST(Frame2RtmpTest, ChunkHeaderForms)
{
    // Stream ids up to 63 share the first byte with the type. From 64 to 319 the id minus 64
    // follows in one byte, so 319 gives FF. From 320 it takes two bytes, low byte first, so 320
    // gives 00 01. Higher chunk types carry fewer fields: type 1 drops the message stream id, type
    // 2 keeps just the time, and type 3 has none.
    struct Case
    {
        std::uint8_t chunkType;
        std::int32_t csid;
        std::uint64_t ts;
        const char* bytes;
    } cases[] = {
        {0, 3, 0x010203, "03 01 02 03 00 00 10 09 01 00 00 00"},
        {1, 63, 5, "7F 00 00 05 00 00 10 09"},
        {2, 64, 5, "80 00 00 00 05"},
        {3, 319, 5, "C0 FF"},
        {3, 320, 5, "C1 00 01"},
        {0, 65599, 0x12345678, "01 FF FF FF FF FF 00 00 10 09 01 00 00 00 12 34 56 78"},
    };
    for (const Case& c : cases) {
        RtmpPacket p = {};
        p.chunkType = c.chunkType;
        p.chunkStreamId = c.csid;
        p.timeStamp = c.ts;
        p.bodySize = 16;
        p.messageType = 9;
        p.messageStreamId = 1;
        std::uint8_t out[RtmpNode::maxHeader];
        int n = CFrame2Rtmp::writeChunkHeader(out, p);
        EXPECT_EQ(fromHex(c.bytes), Bytes(out, out + n)) << c.csid;
    }
}

TEST(Frame2RtmpTest, ChainGrowsForLargeFramesAndIsReused)
{
    CFrame2Rtmp r;
    Bytes key = annexB({kSps, kPps, nal(0x65, 200000)});
    // The same packer serves all three rounds, so the later ones run on what the first has
    // allocated. Round 0 alone asks for the sequence header and therefore gives two messages.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(0, r.PutFrame(key.data(), static_cast<std::uint32_t>(key.size()), 40u * round, 'I', round == 0));
        std::vector<RtmpMessage> m;
        RtmpDechunker d;
        for (const Group& g : drain(r))
            ASSERT_TRUE(d.feed(g.bytes)) << d.error;
        ASSERT_EQ(round == 0 ? 2u : 1u, d.messages.size());
        // The tag header, then the 12-byte SPS, the 6-byte PPS and the large unit, each after a
        // four-byte length: 200035 bytes, or 1563 chunks of 128.
        EXPECT_EQ(5u + 4 + 12 + 4 + 6 + 4 + 200000, d.messages.back().body.size());
        EXPECT_GT(d.chunks, 1500);
    }
}
