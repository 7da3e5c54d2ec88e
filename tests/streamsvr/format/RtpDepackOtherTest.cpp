// MPEG-4, JPEG, AAC, MPEG audio, Vorbis, private and plain depacketisers on
// hand-made packets, hostile ones included.
#include <gtest/gtest.h>

#include <cstring>

#include "support/TxUtil.h"
#include "streamsvr/format/stmp/RtpDepackOther.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Nodes over caller payloads, as the RTP gatherer leaves them.
struct Nodes
{
    // The nodes hold raw pointers into these vectors, so the bytes must outlive the chain and must
    // not be resized once it is built.
    std::vector<Bytes> payloads;
    StmpRtpNode first;
    Nodes(std::vector<Bytes> p) : payloads(std::move(p))
    {
        // Clears next, the prefix and the output fields, so a depacketiser sees nothing but the
        // payload set below.
        std::memset(&first, 0, sizeof first);
        StmpRtpNode* n = &first;
        // The first payload uses the embedded node. Each further one allocates a node on the way,
        // and the destructor releases them.
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            if (i > 0) {
                if (!n->next)
                    orvane_stmp_RtpNodeAlloc(n);
                n = n->next;
            }
            n->payload = payloads[i].data();
            n->payloadLen = static_cast<int>(payloads[i].size());
        }
    }
    ~Nodes() { orvane_stmp_RtpNodeFree(&first); }
    int count() const { return static_cast<int>(payloads.size()); }
    // Joins what the nodes describe after depacketising, which can be headers put in front and
    // payload bytes cut away. It walks as many nodes as there were payloads.
    Bytes frame() const
    {
        Bytes out;
        const StmpRtpNode* n = &first;
        for (std::size_t i = 0; i < payloads.size(); ++i, n = n->next) {
            Bytes b(static_cast<std::size_t>(orvane_stmp_RtpNodeLength(n)));
            orvane_stmp_RtpNodeCopy(n, b.data(), nullptr);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
};

// All zero means no stored tables or configuration and no known size, so a result cannot come from
// an earlier frame.
RtpFrameContext freshContext()
{
    RtpFrameContext c;
    std::memset(&c, 0, sizeof c);
    return c;
}

// Writes the 8-byte main JPEG header with fragment offset 0, then extra (a table header and its
// tables), then scan filler. w8 and h8 are in units of 8 pixels, so 80 and 60 mean 640 x 480.
Bytes jpegPayload(int type, int q, int w8, int h8, const Bytes& extra, std::size_t scan)
{
    Bytes p = {0, 0, 0, 0, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(q),
               static_cast<std::uint8_t>(w8), static_cast<std::uint8_t>(h8)};
    p.insert(p.end(), extra.begin(), extra.end());
    p.resize(p.size() + scan, 0x77);
    return p;
}

// Segment offsets of the rebuilt header.
const std::uint8_t* findMarker(const Bytes& f, std::uint8_t m, int nth = 0)
{
    // nth drops only when both bytes match, since && stops earlier. nth 1 therefore returns the
    // second hit. The result points into f, which has to stay alive while it is used.
    for (std::size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == m && nth-- == 0)
            return f.data() + i;
    return nullptr;
}

TEST(RtpMakeJpeg, ComputedTablesAndSizes)
{
    Nodes n({jpegPayload(1, 80, 80, 60, {}, 500), jpegPayload(1, 80, 80, 60, {}, 300)});
    RtpFrameContext ctx = freshContext();
    ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&n.first, n.count(), &ctx));
    Bytes f = n.frame();
    EXPECT_EQ(640, ctx.width);
    EXPECT_EQ(480, ctx.height);
    EXPECT_EQ(stmpFrameJpeg, static_cast<int>(ctx.frameKind));
    std::uint8_t luma[64], chroma[64];
    orvane_stmp_JpegTablesFromQ(80, luma, chroma);
    const std::uint8_t* dqt0 = findMarker(f, 0xDB, 0);
    const std::uint8_t* dqt1 = findMarker(f, 0xDB, 1);
    ASSERT_TRUE(dqt0 && dqt1);
    // Skips marker, length and the table id byte (2 + 2 + 1) to reach the 64 entries.
    EXPECT_EQ(0, std::memcmp(dqt0 + 5, luma, 64));
    EXPECT_EQ(0, std::memcmp(dqt1 + 5, chroma, 64));
    EXPECT_EQ(6, luma[0]);  // (16 x 40 + 50) / 100
    const std::uint8_t* sof = findMarker(f, 0xC0);
    ASSERT_TRUE(sof);
    // The SOF0 is made from the RTP header alone: 01 E0 is 480, 02 80 is 640, and type 1 gives
    // sampling 0x22 for the first component.
    EXPECT_EQ(fromHex("FF C0 00 11 08 01 E0 02 80 03 01 22 00 02 11 01 03 11 01"), Bytes(sof, sof + 19));
    EXPECT_EQ(nullptr, findMarker(f, 0xDD));
    // Rebuilt headers, both scan parts of 500 and 300 bytes, and an EOI that the payloads did not
    // carry.
    EXPECT_EQ(ctx.configLen + 800 + 2, static_cast<int>(f.size()));
    EXPECT_EQ(fromHex("77 FF D9"), Bytes(f.end() - 3, f.end()));
}

TEST(RtpMakeJpeg, InBandTablesUsedOnlyWhenTheyAreThere)
{
    // Entries 1 to 128 are all different, so a swapped or shifted table shows up in the
    // comparison.
    Bytes tables(128);
    for (std::size_t i = 0; i < 128; ++i)
        tables[i] = static_cast<std::uint8_t>(i + 1);
    // The last two bytes are the table length: 0x80 for both tables, and 0x40 for one below.
    Bytes two = fromHex("00 00 00 80");
    two.insert(two.end(), tables.begin(), tables.end());
    Bytes one = fromHex("00 00 00 40");
    one.insert(one.end(), tables.begin(), tables.begin() + 64);

    // Shared by the first three blocks, because the tables stored by one frame have to be there
    // for the next.
    RtpFrameContext ctx = freshContext();
    {
        Nodes n({jpegPayload(0, 255, 40, 30, two, 100)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&n.first, 1, &ctx));
        Bytes f = n.frame();
        EXPECT_EQ(0, std::memcmp(findMarker(f, 0xDB, 1) + 5, tables.data() + 64, 64));
        // Index 11 of the SOF0 segment is the sampling byte of component 1, and type 0 gives 0x21.
        EXPECT_EQ(0x21, findMarker(f, 0xC0)[11]);
    }
    {
        // A single table serves every component.
        Nodes n({jpegPayload(0, 255, 40, 30, one, 100)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&n.first, 1, &ctx));
        Bytes f = n.frame();
        EXPECT_EQ(nullptr, findMarker(f, 0xDB, 1));
        // Bytes 15 and 18 are the table numbers of components 2 and 3. Both must name table 0, as
        // no other is defined.
        EXPECT_EQ(0, findMarker(f, 0xC0)[15]);
        EXPECT_EQ(0, findMarker(f, 0xC0)[18]);
    }
    {
        // Q 200 with tables, then a frame of Q 200 without them: the stored
        // ones come back; another Q gets its computed tables.
        Bytes q200 = two;
        Nodes a({jpegPayload(1, 200, 40, 30, q200, 100)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&a.first, 1, &ctx));
        // From Q 128 up the table header is always present, and a length of 0 says that the tables
        // were sent before.
        Nodes b({jpegPayload(1, 200, 40, 30, fromHex("00 00 00 00"), 100)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&b.first, 1, &ctx));
        Bytes f = b.frame();
        EXPECT_EQ(0, std::memcmp(findMarker(f, 0xDB, 0) + 5, tables.data(), 64));
        Nodes c({jpegPayload(1, 201, 40, 30, fromHex("00 00 00 00"), 100)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&c.first, 1, &ctx));
        std::uint8_t luma[64], chroma[64];
        orvane_stmp_JpegTablesFromQ(201, luma, chroma);
        // The temporary from c.frame() lives until the end of the whole expression, so the pointer
        // into it is valid for memcmp.
        EXPECT_EQ(0, std::memcmp(findMarker(c.frame(), 0xDB, 0) + 5, luma, 64));
    }
    {
        // A table header promising more than the packet holds, or a bad
        // precision, is never read past the payload.
        Bytes liar = fromHex("00 00 00 80");
        // 128 bytes are promised and 20 are there, so the frame is refused.
        liar.insert(liar.end(), tables.begin(), tables.begin() + 20);
        Bytes p = jpegPayload(1, 255, 40, 30, liar, 0);
        Nodes n({p});
        // With an empty context, tables stored by the blocks above cannot stand in for the missing
        // ones.
        RtpFrameContext fresh = freshContext();
        EXPECT_EQ(-1, orvane_stmp_RtpMakeJpeg(&n.first, 1, &fresh));
        Bytes badPrecision = two;
        // Precision 1 would mean 16-bit entries. Here the frame is kept, but its tables are passed
        // over for those computed from Q 255.
        badPrecision[1] = 1;
        Nodes m({jpegPayload(1, 255, 40, 30, badPrecision, 50)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&m.first, 1, &fresh));
        std::uint8_t luma[64], chroma[64];
        orvane_stmp_JpegTablesFromQ(255, luma, chroma);
        EXPECT_EQ(0, std::memcmp(findMarker(m.frame(), 0xDB, 0) + 5, luma, 64));
    }
}

TEST(RtpMakeJpeg, RefusedHeaders)
{
    RtpFrameContext ctx = freshContext();
    Bytes typeSpecific = jpegPayload(1, 80, 40, 30, {}, 10);
    typeSpecific[0] = 1;
    // In order: an unknown type, a nonzero type-specific byte, a header with no scan data, a
    // header cut after 5 bytes, and a type with the 0x40 restart bit whose 4-byte restart header
    // is absent.
    const Bytes cases[] = {jpegPayload(2, 80, 40, 30, {}, 10), typeSpecific, jpegPayload(1, 80, 40, 30, {}, 0),
                           Bytes{0, 0, 0, 0, 1}, jpegPayload(0x41, 80, 40, 30, {}, 0)};
    for (const Bytes& p : cases) {
        Nodes n({p});
        EXPECT_EQ(-1, orvane_stmp_RtpMakeJpeg(&n.first, 1, &ctx));
    }
}

TEST(RtpMakeJpeg, SizeFromTheSof0Extension)
{
    Nodes n({jpegPayload(1, 80, 0, 0, {}, 50)});
    // Height and width stand at bytes 9 to 12 of the prefix: 0x0438 = 1080 and 0x0800 = 2048. They
    // replace the zeros of the main header.
    Bytes ext = fromHex("FF D8 00 05 FF C0 00 11 08 04 38 08 00 03 01 22 00");
    std::memcpy(n.first.prefix, ext.data(), ext.size());
    n.first.prefixLen = static_cast<int>(ext.size());
    RtpFrameContext ctx = freshContext();
    ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&n.first, 1, &ctx));
    EXPECT_EQ(2048, ctx.width);
    EXPECT_EQ(1080, ctx.height);
    // A prefix too short for the size keeps the header's zeros.
    Nodes m({jpegPayload(1, 80, 0, 0, {}, 50)});
    // Twelve bytes end between the two width bytes. The context still holds 2048 from the frame
    // before, and that must not survive either.
    std::memcpy(m.first.prefix, ext.data(), 12);
    m.first.prefixLen = 12;
    ASSERT_EQ(1, orvane_stmp_RtpMakeJpeg(&m.first, 1, &ctx));
    EXPECT_EQ(0, ctx.width);
}

// Writes the AU header length in bits, 16 per unit, then a 13-bit size and a 3-bit index for each.
// Size 371 becomes 0B 98. dataBytes is independent of the sizes, which lets a test build fragments
// and false claims.
Bytes aacPacket(std::initializer_list<int> sizes, std::size_t dataBytes, std::uint8_t fill = 0x21)
{
    Bytes p;
    int bits = static_cast<int>(sizes.size()) * 16;
    p.push_back(static_cast<std::uint8_t>(bits >> 8));
    p.push_back(static_cast<std::uint8_t>(bits));
    for (int s : sizes) {
        p.push_back(static_cast<std::uint8_t>(s >> 5));
        p.push_back(static_cast<std::uint8_t>((s & 31) << 3));
    }
    p.resize(p.size() + dataBytes, fill);
    return p;
}

TEST(RtpMakeAac, OneAdtsHeaderPerAccessUnit)
{
    {
        Nodes n({aacPacket({371}, 371)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeAac(&n.first, 1, 44100, 2));
        Bytes f = n.frame();
        // The ADTS length covers its own 7 bytes: 0x2F << 3 | 0x5F >> 5 = 378. 50 80 encodes LC,
        // 44.1 kHz and two channels.
        EXPECT_EQ(fromHex("FF F1 50 80 2F 5F FC"), Bytes(f.begin(), f.begin() + 7));
        EXPECT_EQ(378u, f.size());
    }
    {
        // Three access units in one packet (ffmpeg's default).
        Nodes n({aacPacket({100, 200, 50}, 350)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeAac(&n.first, 1, 48000, 1));
        Bytes f = n.frame();
        ASSERT_EQ(350u + 21, f.size());
        std::vector<Bytes> units = adtsFrames(f);
        ASSERT_EQ(3u, units.size());
        EXPECT_EQ(107u, units[0].size());
        EXPECT_EQ(207u, units[1].size());
        EXPECT_EQ(57u, units[2].size());
        EXPECT_EQ(0x4C, f[2]);  // 48 kHz, LC
    }
    {
        // One access unit over three packets: one header, the whole size.
        Nodes n({aacPacket({3000}, 1436), aacPacket({3000}, 1436), aacPacket({3000}, 128)});
        ASSERT_EQ(1, orvane_stmp_RtpMakeAac(&n.first, 3, 44100, 2));
        Bytes f = n.frame();
        ASSERT_EQ(3007u, f.size());
        EXPECT_EQ(1u, adtsFrames(f).size());
    }
    {
        // Already ADTS; short and lying payloads give no data.
        Nodes n({aacPacket({10}, 10, 0xFF), Bytes{0x00}, aacPacket({500, 500}, 600), Bytes{0x00, 0x40, 0x01}});
        ASSERT_EQ(1, orvane_stmp_RtpMakeAac(&n.first, 4, 44100, 2));
        Bytes f = n.frame();
        EXPECT_EQ(10u + 507u, f.size());
    }
}

TEST(RtpMakeMpa, HeaderGivesLayerRateAndChannels)
{
    StmpMpaInfo info = {0, 5, 0};
    // The 4-byte MPEG audio header is removed and FF FB 90 44 is parsed as layer III, 44.1 kHz,
    // joint stereo. The second payload is shorter than that header and adds nothing.
    Nodes n({fromHex("00 00 00 00 FF FB 90 44 01 02"), fromHex("00 00")});
    ASSERT_EQ(1, orvane_stmp_RtpMakeMpa(&n.first, 2, &info));
    EXPECT_EQ(3, info.layer);
    EXPECT_EQ(8, info.rateCode);
    EXPECT_EQ(2, info.channels);
    EXPECT_EQ(fromHex("FF FB 90 44 01 02"), n.frame());
    // MPEG-2 at 24 kHz has no own code: the code stays.
    Nodes m({fromHex("00 00 00 00 FF F3 84 C4")});
    ASSERT_EQ(1, orvane_stmp_RtpMakeMpa(&m.first, 1, &info));
    EXPECT_EQ(8, info.rateCode);
    EXPECT_EQ(1, info.channels);
}

TEST(RtpMakeVorbis, PacketsAndPackedConfiguration)
{
    StmpVorbisHeader h;
    std::memset(&h, 0, sizeof h);
    h.ident = 0xABCDEF;
    {
        Nodes n({fromHex("AB CD EF 01 00 03 11 22 33")});
        ASSERT_EQ(1, orvane_stmp_RtpMakeVorbis(&n.first, 1, &h));
        // The 16-bit length arrives big-endian and is stored little-endian in front of the packet,
        // so 00 03 turns into 03 00.
        EXPECT_EQ(fromHex("03 00 11 22 33"), n.frame());
    }
    // In order: data type 3, two packets announced with only one present, an ident that differs
    // from the header's, and a payload shorter than the fixed part.
    for (const char* bad : {"AB CD EF 31 00 01 00", "AB CD EF 02 00 01 00", "12 34 56 01 00 01 00", "AB CD"}) {
        Nodes n({fromHex(bad)});
        EXPECT_EQ(-1, orvane_stmp_RtpMakeVorbis(&n.first, 1, &h)) << bad;
    }
    // One packed header, ident 12 34 56, total length 0x15 = 21. Then come two explicit sizes, 3
    // and 2. The third header has no size of its own and takes the 4 bytes left over.
    Bytes config = fromHex("00 00 00 01 12 34 56 00 15 02 03 02 AA BB CC DD EE F1 F2 F3 F4");
    ASSERT_EQ(0, orvane_stmp_VorbisAnalyse(config.data(), static_cast<std::uint16_t>(config.size()), &h));
    EXPECT_EQ(0x123456u, h.ident);
    // Each of the three headers is stored behind a two-byte length, which gives 15.
    EXPECT_EQ(2u + 3 + 2 + 2 + 2 + 4, h.length);
    Bytes wrongLength = config;
    // The length field has to equal the buffer size, so 20 against 21 is refused.
    wrongLength[8] = 0x14;
    EXPECT_EQ(-1, orvane_stmp_VorbisAnalyse(wrongLength.data(), static_cast<std::uint16_t>(config.size()), &h));
    EXPECT_EQ(-1, orvane_stmp_VorbisAnalyse(config.data(), 0, &h));
}

TEST(RtpMakeMpeg4, StoredConfigurationBeforeAnIntraVop)
{
    // The blocks below depend on their order: the first frame stores its configuration here and
    // the second has it put back.
    RtpFrameContext ctx = freshContext();
    Bytes config = fromHex("00 00 01 B0 01 00 00 01 B5 89 13 00 00 01 00 00 00 01 20 00 C4 8D 88 00 CD 0A 04 1E 14 43");
    Bytes withConfig = config;
    // The top two bits after 00 00 01 B6 are the coding type: 0x10 is intra and 0x50, used further
    // down, is predicted.
    for (std::uint8_t b : {0x00, 0x00, 0x01, 0xB6, 0x10, 0x01})
        withConfig.push_back(b);
    {
        Nodes n({withConfig});
        ASSERT_EQ(1, orvane_stmp_RtpMakeMpeg4(&n.first, 1, &ctx));
        // A frame that brings its own configuration is left unchanged and does not get a second
        // copy.
        EXPECT_EQ(withConfig, n.frame());
        EXPECT_EQ(stmpFrameI, static_cast<int>(ctx.frameKind));
        EXPECT_EQ(static_cast<int>(config.size()), ctx.configLen);
    }
    {
        Bytes vop = fromHex("00 00 01 B6 10 22 33");
        Nodes n({vop});
        ASSERT_EQ(1, orvane_stmp_RtpMakeMpeg4(&n.first, 1, &ctx));
        Bytes want = config;
        want.insert(want.end(), vop.begin(), vop.end());
        EXPECT_EQ(want, n.frame());
    }
    {
        Nodes n({fromHex("00 00 01 B6 50 22"), fromHex("44 55")});
        ASSERT_EQ(1, orvane_stmp_RtpMakeMpeg4(&n.first, 2, &ctx));
        EXPECT_EQ(stmpFrameP, static_cast<int>(ctx.frameKind));
        EXPECT_EQ(fromHex("00 00 01 B6 50 22 44 55"), n.frame());
        // Without a VOP there is no frame to deliver, which is reported as 0 and not as the error
        // value -1.
        Nodes none({fromHex("00 00 01 B3 00")});
        EXPECT_EQ(0, orvane_stmp_RtpMakeMpeg4(&none.first, 1, &ctx));
    }
}

TEST(RtpMakePrivateAndRaw, HeaderStrippedOrNothing)
{
    std::uint8_t sub = 0;
    // Only the first packet has the 8-byte private header, and its first byte is returned as the
    // subtype. The second payload is data from its first byte on.
    Nodes n({fromHex("07 01 02 03 04 05 06 07 AA BB"), fromHex("CC")});
    ASSERT_EQ(1, orvane_stmp_RtpMakePrivate(&n.first, 2, &sub));
    EXPECT_EQ(7, sub);
    EXPECT_EQ(fromHex("AA BB CC"), n.frame());
    Nodes s({fromHex("09 01 02")});
    // Three bytes cannot hold the header. The call still succeeds and reads the subtype, but the
    // frame is empty.
    ASSERT_EQ(1, orvane_stmp_RtpMakePrivate(&s.first, 1, &sub));
    EXPECT_TRUE(s.frame().empty());
    Nodes r({fromHex("01 02"), fromHex("03")});
    ASSERT_EQ(1, orvane_stmp_RtpMakeRaw(&r.first, 2));
    EXPECT_EQ(fromHex("01 02 03"), r.frame());
    EXPECT_EQ(-1, orvane_stmp_RtpMakeRaw(nullptr, 1));
}

} // namespace
