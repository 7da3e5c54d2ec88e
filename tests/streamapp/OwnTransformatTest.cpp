// The transformat factory and the own-frame transformats: raw payloads, the
// '$' framing and back, with the data sink's put/drain loop.
#include <gtest/gtest.h>

#include "support/ObjDriver.h"
#include "support/TxUtil.h"
#include "support/TimeZoneScope.h"
#include "support/RtmpTestUtil.h"
#include "streamapp/TransformatFactory.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace Orvane::StreamApp;
using namespace StreamAppTest;
using FormatTest::bytesOf;
using FormatTest::frameOf;
using FormatTest::putAndDrain;
using FormatTest::TransformatHolder;

namespace {

// Byte i is (i * 13 + 5) modulo 256, so index 20 gives 265 - 256 = 9. As 13 is odd, the pattern
// repeats only after 256 bytes, which makes a shifted or missing byte show up in a comparison.
Bytes payloadOf(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return b;
}

} // namespace

TEST(TransformatFactoryTest, PairsItConvertsAndPairsItRefuses)
{
    struct Case
    {
        int src, dst;
        bool made;
    } cases[] = {
        {0, 8, true},  {0, 1, true},   {1, 0, true},  {0, 10, true}, {0, 2, false}, {2, 0, false},
        {0, 0, false}, {1, 1, false},  {1, 8, false}, {8, 0, false}, {10, 0, false}, {-1, 0, false},
    };
    // Each pair is checked three ways: the pointer, the message naming both numbers, and the
    // presence of ERR in the log. A pair that is made must log no error, and a refused one must
    // log both texts.
    for (const Case& c : cases) {
        ITransformat* t = nullptr;
        std::string log = LumaTest::captureStderr([&] { t = TransformatFactory::create(c.src, c.dst); });
        TransformatHolder h(t);
        EXPECT_EQ(c.made, t != nullptr) << c.src << "," << c.dst;
        std::string unsupported = "UNSUPPORTED!,src=" + std::to_string(c.src) + ", dst=" + std::to_string(c.dst);
        EXPECT_EQ(!c.made, log.find(unsupported) != std::string::npos) << log;
        EXPECT_EQ(c.made, log.find("ERR") == std::string::npos) << log;
    }
}

TEST(OV2RawTransformatTest, PayloadBetweenHeaderAndTrailer)
{
    TransformatHolder h(TransformatFactory::create(packetOwnFrames, packetRawFrames));
    ASSERT_NE(nullptr, h.p);
    OwnFields f;
    // With the 24-byte header, four extension bytes put the payload at offset 28, which is the
    // offset used in the buffer check below.
    f.extLength = 4;
    Bytes payload = payloadOf(100);
    CMediaFrame in = frameOf(ownFrame(f, payload), 'I');
    in.setLevel(3);
    std::vector<CMediaFrame> out = putAndDrain(*h.p, 0, in);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(payload, bytesOf(out[0]));
    EXPECT_EQ('I', out[0].getType());
    EXPECT_EQ(3, out[0].getLevel());
    // A copy: the input's buffer is not shared.
    EXPECT_NE(in.getBuffer() + 28, out[0].getBuffer());

    // One put gives one frame here. putAndDrain has already fetched it, so another get finds
    // nothing and returns -1.
    CMediaFrame again;
    EXPECT_EQ(-1, h->getPacket(0, again));
}

TEST(OV2RawTransformatTest, ShortFramesAreRefused)
{
    TransformatHolder h(TransformatFactory::create(packetOwnFrames, packetRawFrames));
    OwnFields big;
    big.extLength = 200;
    Bytes longExt = ownFrame(big, payloadOf(10));
    // Cut to 124 bytes, while the extension alone would run to offset 24 + 200 = 224.
    longExt.resize(24 + 100);  // byte 22 promises 200 extension bytes
    Bytes noTrailer = ownFrame(big, {});
    // Header and extension still fit completely; just the last byte of the trailer is gone.
    noTrailer.pop_back();
    struct Case
    {
        const char* name;
        Bytes frame;
        int result;
    } cases[] = {
        {"31 bytes", Bytes(31, 0), -1},
        {"extension past the end", longExt, -1},
        {"extension one byte short of the trailer", noTrailer, -1},
        {"empty payload", ownFrame(OwnFields(), {}), 0},
        {"one payload byte", ownFrame(OwnFields(), {0x42}), 1},
    };
    // The results differ in meaning: -1 is a refusal, 0 means the frame was accepted but has
    // nothing to deliver, and 1 means a frame is ready. All cases share one transformat, so a
    // refused frame must not disturb the cases after it.
    for (const Case& c : cases) {
        int r = 0;
        std::vector<CMediaFrame> out = putAndDrain(*h.p, 0, frameOf(c.frame, 'P'), &r);
        EXPECT_EQ(c.result, r) << c.name;
        EXPECT_EQ(c.result == 1 ? 1u : 0u, out.size()) << c.name;
    }
    EXPECT_EQ(-1, h->putPacket(0, CMediaFrame()));
}

TEST(OVTransformatTest, OwnFramesGetTheDollarHeadPacket)
{
    TransformatHolder h(TransformatFactory::create(packetOwnFrames, packetOwnInterleaved));
    ASSERT_NE(nullptr, h.p);
    // A length above 0xFFF fills more than one byte of the size field, so a wrong byte order would
    // be noticed.
    Bytes frame = ownFrame(OwnFields(), payloadOf(0x1234));
    std::vector<CMediaFrame> out = putAndDrain(*h.p, 1, frameOf(frame, 'I'));
    ASSERT_EQ(1u, out.size());
    Stream::CMediaFrame head = out[0].getHeadPacket();
    ASSERT_TRUE(head.valid());
    std::uint32_t n = static_cast<std::uint32_t>(frame.size());
    // The second byte is twice the channel index, here 1 * 2 = 2. The four bytes after it hold the
    // size of the whole own frame, header and trailer included, highest byte first.
    Bytes want = {'$', 2, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    EXPECT_EQ(want, Bytes(head.getBuffer(), head.getBuffer() + head.size()));
    EXPECT_EQ(frame, bytesOf(out[0]));

    // Index 7 is the last channel; the head packet goes with one frame only.
    out = putAndDrain(*h.p, 7, frameOf(frame, 'P'));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(14, out[0].getHeadPacket().getBuffer()[1]);
    EXPECT_EQ(1, h->putPacket(0, frameOf(frame, 'P')));
    CMediaFrame f;
    // Index 8 is out of range. The refusal must not use up the waiting frame, which the next call
    // still fetches from channel 0; after that the channel is empty.
    EXPECT_EQ(-1, h->getPacket(8, f));
    EXPECT_EQ(0, h->getPacket(0, f));
    EXPECT_EQ(-1, h->getPacket(0, f));
}

TEST(OVTransformatTest, UnfetchedFrameIsDroppedWithAWarning)
{
    TransformatHolder h(TransformatFactory::create(packetOwnInterleaved, packetOwnFrames));
    OwnFields a, b;
    a.sequence = 1;
    b.sequence = 2;
    // Not fetched on purpose: the second put has to find this frame still waiting. Sequence
    // numbers 1 and 2 then tell which of the two survived.
    EXPECT_EQ(1, h->putPacket(0, frameOf(ownFrame(a, payloadOf(10)))));
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(1, h->putPacket(0, frameOf(ownFrame(b, payloadOf(10))))); });
    EXPECT_NE(std::string::npos, log.find("frame has't been fetched yet, will be dropped")) << log;
    CMediaFrame f;
    ASSERT_EQ(0, h->getPacket(0, f));
    EXPECT_EQ(2u, f.getSequence());
    EXPECT_EQ(-1, h->getPacket(0, f));
}

TEST(OVTransformatTest, InterleavedInputThatIsNoOwnFrame)
{
    TransformatHolder h(TransformatFactory::create(packetOwnInterleaved, packetOwnFrames));
    // Six head bytes announcing 30 more, and 36 bytes in total, so the length field is consistent.
    // Such input is passed over with 0, not refused with -1.
    Bytes dollar = {'$', 0, 0, 0, 0, 30};
    dollar.resize(36, 0);
    EXPECT_EQ(0, h->putPacket(0, frameOf(dollar)));
    // 23 bytes is one short of an own header. The same byte value at 24 bytes is accepted at the
    // end of the test, so it is the length that decides here.
    EXPECT_EQ(-1, h->putPacket(0, frameOf(Bytes(23, 0x4F))));
    EXPECT_EQ(-1, h->putPacket(0, CMediaFrame()));
    CMediaFrame f;
    // None of the three puts above may leave a frame behind.
    EXPECT_EQ(-1, h->getPacket(0, f));
    EXPECT_EQ(1, h->putPacket(0, frameOf(Bytes(24, 0x4F))));
}

TEST(OVTransformatTest, TypesFromTheOwnHeader)
{
    // The subtype matters for some types: 0xFC gives 'P' with subtype 0 but the number 2 with
    // subtype 1, and 0xFD likewise gives 'I' or 1.
    struct Case
    {
        std::uint8_t type, sub;
        int letter;
    } cases[] = {
        {0xF0, 0, 'A'}, {0xFC, 0, 'P'}, {0xFC, 1, 2},   {0xFD, 0, 'I'}, {0xFD, 1, 1},  {0xFB, 0, 'J'},
        {0xF1, 6, 'W'}, {0xF1, 0, 'M'}, {0xF1, 5, 'X'}, {0xF1, 3, 'B'}, {0x00, 0, 'B'}, {0xFE, 0, 'B'},
    };
    for (const Case& c : cases) {
        // A new transformat for each row, so no counter or waiting frame carries over from the row
        // before.
        TransformatHolder h(TransformatFactory::create(packetOwnInterleaved, packetOwnFrames));
        OwnFields f;
        f.type = c.type;
        f.subType = c.sub;
        // 'B' marks "left unset": the frame keeps the type it came with.
        std::vector<CMediaFrame> out = putAndDrain(*h.p, 0, frameOf(ownFrame(f, payloadOf(4)), 'B'));
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(c.letter, out[0].getType()) << std::hex << int(c.type) << " " << int(c.sub);
    }
}

TEST(OVTransformatTest, TimeStampsCountMillisecondsPerChannel)
{
    // Header times are read in the local zone, so the zone is fixed to make t0 hold on any
    // machine.
    LumaTest::TimeZoneScope zone("UTC");
    TransformatHolder h(TransformatFactory::create(packetOwnInterleaved, packetOwnFrames));
    const std::uint64_t t0 = 1718454896ull * 1000;  // 2024-06-15 12:34:56 UTC
    // Returns the millisecond time stamp and the time in seconds of the one frame that comes out.
    // The lambda returns a value, so it cannot use ASSERT_EQ; an empty result is reported by
    // EXPECT_EQ and then given back as zeros.
    auto stamp = [&](int channel, std::uint16_t ms, int second = 56) {
        OwnFields f;
        f.dateTime = packDate(2024, 6, 15, 12, 34, second);
        f.ms = ms;
        std::vector<CMediaFrame> out = putAndDrain(*h.p, channel, frameOf(ownFrame(f, payloadOf(8))));
        EXPECT_EQ(1u, out.size());
        return out.empty() ? std::pair<std::uint64_t, double>(0, 0)
                           : std::make_pair(out[0].getTimeStamp(0), out[0].getTime());
    };
    auto first = stamp(0, 900);
    // The first frame of a channel sets the base: the header's seconds times 1000, plus the ms
    // field.
    EXPECT_EQ(t0 + 900, first.first);
    // The time in seconds comes without the 900 ms.
    EXPECT_EQ(1718454896.0, first.second);
    // The field counts up to 65535 and wraps: a drop from 900 to 100 is
    // read as 64736 ms forward.
    EXPECT_EQ(t0 + 900 + 64736, stamp(0, 100, 57).first);
    // 140 - 100 = 40 ms forward, added to the running total. The calls must stay in this order,
    // since each expected value builds on the frame before it.
    EXPECT_EQ(t0 + 900 + 64736 + 40, stamp(0, 140, 57).first);
    // Later frames follow the counter, not the seconds of their header.
    EXPECT_EQ(t0 + 900 + 64736 + 40, stamp(0, 140, 10).first);
    // Another channel starts its own counter.
    EXPECT_EQ(t0 + 1000 + 5, stamp(3, 5, 57).first);
}

TEST(OVTransformatTest, HeaderTimeIsLocalTime)
{
    // In POSIX zone strings the sign is reversed: CET-1 is one hour ahead of UTC. 12:34:56 in the
    // header is therefore 11:34:56 UTC, which is why 3600 seconds are taken off below.
    LumaTest::TimeZoneScope zone("CET-1");
    TransformatHolder h(TransformatFactory::create(packetOwnInterleaved, packetOwnFrames));
    OwnFields f;
    f.dateTime = packDate(2024, 6, 15, 12, 34, 56);
    f.ms = 7;
    std::vector<CMediaFrame> out = putAndDrain(*h.p, 0, frameOf(ownFrame(f, payloadOf(8))));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ((1718454896ull - 3600) * 1000 + 7, out[0].getTimeStamp(0));
}

// Own frames of the fixtures through (0, 1), then their bytes through
// (1, 0): the same bytes come back, typed and stamped from their headers.
TEST(OVTransformatTest, RoundTripOfTheFixtureFrames)
{
    LumaTest::TimeZoneScope zone("UTC");
    std::vector<FormatTest::EsFrame> video =
        FormatTest::accessUnits(FormatTest::readFile(FormatTest::fixturePath("tx_h264.h264")), false);
    std::vector<Bytes> audio = FormatTest::adtsFrames(FormatTest::readFile(FormatTest::fixturePath("tx_aac48_mono.adts")));
    ASSERT_EQ(50u, video.size());
    ASSERT_GT(audio.size(), 90u);

    // The input of one frame together with what must come back after both conversions.
    struct Sent
    {
        Bytes bytes;
        int type;
        std::uint32_t sequence;
        int channel;
        std::uint64_t ms;
    };
    std::vector<Sent> sent;
    const std::uint64_t base = 1718454896ull * 1000;
    std::size_t a = 0;
    for (std::size_t v = 0; v < video.size(); ++v) {
        std::uint64_t vms = v * 40;
        // Sends the audio due up to this picture. Frame a starts at a * 1024 * 1000 / 48000 ms,
        // rounded down: at 40 ms frame 1 (21 ms) goes out, while frame 2 (42 ms) waits for the
        // picture at 80 ms. Audio later than the last picture is not sent.
        for (; a < audio.size() && a * 1024 * 1000 / 48000 <= vms; ++a) {
            std::uint64_t ams = a * 1024 * 1000 / 48000;
            OwnFields f;
            f.type = 0xF0;
            f.sequence = static_cast<std::uint32_t>(a);
            f.dateTime = packDate(2024, 6, 15, 12, 34, 56 + static_cast<int>(ams / 1000));
            f.ms = static_cast<std::uint16_t>(ams);  // low 16 bits of the stream's ms clock
            sent.push_back({ownFrame(f, audio[a]), 'A', f.sequence, 1, base + ams});
        }
        OwnFields f;
        f.type = video[v].key ? 0xFD : 0xFC;
        f.sequence = static_cast<std::uint32_t>(v);
        f.extLength = 8;
        // The last picture is at 49 * 40 = 1960 ms, so the seconds only reach 57 and never run
        // past 59.
        f.dateTime = packDate(2024, 6, 15, 12, 34, 56 + static_cast<int>(vms / 1000));
        f.ms = static_cast<std::uint16_t>(vms);
        sent.push_back({ownFrame(f, video[v].data), video[v].key ? 'I' : 'P', f.sequence, 0, base + vms});
    }

    // One transformat per direction, kept for the whole run, because the way back counts time per
    // channel from frame to frame.
    TransformatHolder out(TransformatFactory::create(packetOwnFrames, packetOwnInterleaved));
    TransformatHolder back(TransformatFactory::create(packetOwnInterleaved, packetOwnFrames));
    std::size_t checked = 0;
    for (const Sent& s : sent) {
        std::vector<CMediaFrame> framed = putAndDrain(*out.p, s.channel, frameOf(s.bytes, s.type));
        ASSERT_EQ(1u, framed.size());
        Stream::CMediaFrame head = framed[0].getHeadPacket();
        ASSERT_EQ(6u, head.size());
        EXPECT_EQ(s.channel * 2, head.getBuffer()[1]);
        EXPECT_EQ(s.bytes.size(), Orvane::StreamSvr::getBe32(head.getBuffer() + 2));

        // The receiving side sees the frame's bytes only.
        std::vector<CMediaFrame> own = putAndDrain(*back.p, s.channel, frameOf(bytesOf(framed[0])));
        ASSERT_EQ(1u, own.size());
        EXPECT_EQ(s.bytes, bytesOf(own[0]));
        EXPECT_EQ(s.type, own[0].getType());
        EXPECT_EQ(s.sequence, own[0].getSequence());
        // Both channels start at 0 ms, so the first frame of each sets its counter to base and
        // later ones add the difference of their ms fields.
        EXPECT_EQ(s.ms, own[0].getTimeStamp(0)) << "frame " << checked;
        ++checked;
    }
    EXPECT_EQ(sent.size(), checked);
}
