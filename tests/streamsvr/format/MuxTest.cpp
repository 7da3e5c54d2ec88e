// PS and TS muxers: header bytes, packet layout, tables, sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/FixtureUtil.h"
#include "streamsvr/format/stmp/Mux.h"

using namespace Orvane::StreamSvr;
using FormatTest::Bytes;

namespace {

// Describes one program. Zeroing first leaves the counters and rates at 0, which later checks
// count on. With streams set to 1 the second kind is still written but lies outside streamCount.
MuxStreamInfo describe(std::uint32_t kind0, std::uint32_t kind1, std::uint32_t streams = 2)
{
    MuxStreamInfo info;
    std::memset(&info, 0, sizeof info);
    info.programCount = 1;
    info.programs[0].streamCount = streams;
    info.programs[0].pcrStream = -1;
    info.programs[0].streams[0].kind = kind0;
    info.programs[0].streams[1].kind = kind1;
    return info;
}

// The job points into the frame's bytes and doesn't copy them, so the frame must outlive it.
// Zeroing leaves the callback, the tables and the payload limit unset until a test sets them.
MuxFrameJob job(const Bytes& frame, std::uint32_t stream = 0, std::uint64_t pts = 0)
{
    MuxFrameJob j;
    std::memset(&j, 0, sizeof j);
    j.stream = stream;
    j.data = frame.data();
    j.length = static_cast<std::uint32_t>(frame.size());
    j.pts = pts;
    return j;
}

// Records the length of each part the muxer reports. collect is static so that it fits a plain
// function pointer; the object comes back through user.
struct Parts
{
    std::vector<std::uint32_t> lengths;
    static void collect(const std::uint8_t*, std::uint32_t len, void* user)
    {
        static_cast<Parts*>(user)->lengths.push_back(len);
    }
};

std::uint32_t be32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

TEST(PsMux, PesPayloadIsClampedAndCutsTheFrame)
{
    Bytes frame(100000, 0x55);
    MuxStreamInfo info = describe(muxKindH264, muxKindAac);
    struct Case
    {
        std::int32_t maxPayload;
        std::vector<std::uint32_t> pes;
    };
    // Each PES adds a 19-byte header. A limit of 0 falls back to 1000 bytes of payload, so 100000
    // bytes make 100 parts of 1019. A limit of 65000 splits them into 65000 and 35000, and 99999
    // is cut down to the same 65000.
    std::vector<Case> cases = {{0, std::vector<std::uint32_t>(100, 1000 + 19)}, {65000, {65019, 35019}},
                               {99999, {65019, 35019}}};
    for (const Case& c : cases) {
        Parts parts;
        MuxFrameJob j = job(frame);
        j.maxPesPayload = c.maxPayload;
        j.output = &Parts::collect;
        j.user = &parts;
        Bytes out(200000);
        int n = orvane_stmp_PsMux(&j, out.data(), static_cast<std::uint32_t>(out.size()), &info);
        ASSERT_EQ(orvane_stmp_PsMuxSize(&j, &info), n);
        // Three parts come before the PES packets: the pack header (14 bytes), the system header
        // (18) and the stream map (24).
        ASSERT_EQ(3 + c.pes.size(), parts.lengths.size());
        EXPECT_EQ(14u, parts.lengths[0]);
        EXPECT_EQ(18u, parts.lengths[1]);
        EXPECT_EQ(24u, parts.lengths[2]);
        EXPECT_EQ(c.pes, std::vector<std::uint32_t>(parts.lengths.begin() + 3, parts.lengths.end()));
        // Every part begins with a start code and the parts tile the output.
        std::uint32_t off = 0;
        for (std::uint32_t len : parts.lengths) {
            EXPECT_EQ(0, std::memcmp(out.data() + off, "\0\0\1", 3));
            off += len;
        }
        EXPECT_EQ(static_cast<std::uint32_t>(n), off);
    }
}

TEST(PsMux, TimeZeroHeaderBytes)
{
    Bytes frame(10, 1);
    MuxStreamInfo info = describe(muxKindH264, muxKindAac);
    MuxFrameJob j = job(frame);
    Bytes out(1000);
    ASSERT_GT(orvane_stmp_PsMux(&j, out.data(), 1000, &info), 0);
    // The clock after the 4-byte start code is zero, so what remains set is the 01 prefix and the
    // marker bits between its pieces.
    EXPECT_EQ(FormatTest::fromHex("44 00 04 00 04 01"), Bytes(out.begin() + 4, out.begin() + 10));
    const std::uint8_t* pes = out.data() + 14 + 18 + 24;
    EXPECT_EQ(0xE0, pes[3]);
    // Five bytes of PTS with prefix 3, then five of DTS with prefix 1. Both times are zero, so the
    // other set bits are markers.
    EXPECT_EQ(FormatTest::fromHex("31 00 01 00 01 11 00 01 00 01"), Bytes(pes + 9, pes + 19));
}

TEST(PsMux, SystemHeaderAndMapDescribeThisMuxersStreams)
{
    struct Case
    {
        std::uint32_t k0, k1;
        std::uint8_t audioBound, videoBound;
        const char* entries;
    };
    // An entry in the map is a stream type, a stream id and a 16-bit length of zero. The unlisted
    // kind 7 gets type 00 but keeps the id C1 and still counts as audio.
    const Case cases[] = {
        {muxKindH264, muxKindMpa, 1, 1, "1B E0 00 00 03 C1 00 00"},
        {muxKindH265, muxKindAac, 1, 1, "24 E0 00 00 0F C1 00 00"},
        {muxKindMpeg4, 7, 1, 1, "10 E0 00 00 00 C1 00 00"},
    };
    // One after the other in the same process: each call describes its own
    // streams.
    for (const Case& c : cases) {
        Bytes frame(10, 1);
        MuxStreamInfo info = describe(c.k0, c.k1);
        info.programs[0].muxRate = 0x12345;
        MuxFrameJob j = job(frame);
        Bytes out(1000);
        ASSERT_GT(orvane_stmp_PsMux(&j, out.data(), 1000, &info), 0);
        const std::uint8_t* sys = out.data() + 14;
        EXPECT_EQ(0xBB, sys[3]);
        EXPECT_EQ(c.audioBound, sys[9] >> 2);
        EXPECT_EQ(c.videoBound, sys[10] & 0x1F);
        // The 22-bit rate lies between two marker bits: 0x12345 is stored as 82 46 8B, which gives
        // 0x10000 + 0x2300 + 0x45.
        std::uint32_t rate = ((sys[6] & 0x7Fu) << 15) | (sys[7] << 7) | (sys[8] >> 1);
        EXPECT_EQ(0x12345u, rate);
        const std::uint8_t* psm = sys + 18;
        EXPECT_EQ(0xBC, psm[3]);
        // The length counts what follows its own field, so 6 + 18 gives the 24 bytes of the whole
        // map.
        EXPECT_EQ(18, (psm[4] << 8) | psm[5]);  // 10 + 4n, the CRC counted
        EXPECT_EQ(FormatTest::fromHex(c.entries), Bytes(psm + 12, psm + 20));
        // A CRC-32 over the whole map including its CRC leaves zero.
        EXPECT_EQ(0u, orvane_stmp_Crc32Mpeg(psm, 24));
        EXPECT_NE(0u, be32(psm + 20));
    }
}

TEST(PsMux, RefusesBadArguments)
{
    Bytes frame(5000, 1);
    MuxStreamInfo info = describe(muxKindH264, muxKindAac);
    MuxFrameJob j = job(frame);
    Bytes out(100000);
    // The three headers take 14 + 18 + 24 = 56 bytes, more than the 40 offered.
    EXPECT_EQ(-1, orvane_stmp_PsMux(&j, out.data(), 40, &info));     // headers do not fit
    // Five PES packets of 1019 bytes and the headers need 5151 bytes.
    EXPECT_EQ(-1, orvane_stmp_PsMux(&j, out.data(), 3000, &info));   // the PES does not
    EXPECT_EQ(-1, orvane_stmp_PsMux(nullptr, out.data(), 100000, &info));
    // Each bad case is a copy with one field changed, so a refusal can come from that field alone.
    MuxFrameJob empty = j;
    empty.length = 0;
    EXPECT_EQ(-1, orvane_stmp_PsMux(&empty, out.data(), 100000, &info));
    MuxFrameJob badStream = j;
    badStream.stream = 2;
    EXPECT_EQ(-1, orvane_stmp_PsMux(&badStream, out.data(), 100000, &info));
    MuxStreamInfo two = info;
    two.programCount = 2;
    EXPECT_EQ(-1, orvane_stmp_PsMux(&j, out.data(), 100000, &two));
}

// TS packets of a mux output.
struct TsPacket
{
    int pid;
    bool start;
    int cc;
    int afLength;
    bool pcr;
    // Points into the mux output, which must outlive the list.
    const std::uint8_t* p;
};

// Splits the output into packets of 188 bytes and reads their header fields; a shorter tail is
// left out.
std::vector<TsPacket> tsPackets(const std::uint8_t* out, int n)
{
    std::vector<TsPacket> v;
    for (int i = 0; i + 188 <= n; i += 188) {
        const std::uint8_t* p = out + i;
        EXPECT_EQ(0x47, p[0]);
        // Both bits set means an adaptation field and a payload. p[4] is therefore a field length
        // in each packet, and the payload starts at p + 5 + p[4].
        EXPECT_EQ(0x30, p[3] & 0x30);
        v.push_back(TsPacket{((p[1] & 0x1F) << 8) | p[2], (p[1] & 0x40) != 0, p[3] & 0x0F, p[4],
                             (p[5] & 0x10) != 0, p});
    }
    return v;
}

TEST(TsMux, SmallH264FrameFitsOnePacketWithDelimiter)
{
    Bytes frame(100, 0xAB);
    frame[0] = 0, frame[1] = 0, frame[2] = 0, frame[3] = 1, frame[4] = 0x65;
    MuxStreamInfo info = describe(muxKindH264, muxKindAac);
    // The time stamp is the largest 33-bit value, so each bit of the clock field below must be
    // set.
    MuxFrameJob j = job(frame, 0, 0x1FFFFFFFFull);
    Bytes out(188);
    ASSERT_EQ(188, orvane_stmp_TsMux(&j, out.data(), 188, &info));
    std::vector<TsPacket> pk = tsPackets(out.data(), 188);
    EXPECT_EQ(0x100, pk[0].pid);
    EXPECT_TRUE(pk[0].start);
    // The PES is 19 bytes of header, 6 of delimiter and 100 of frame, 125 in all. With 4 bytes of
    // packet header and 1 of length, 58 are left to fill 188.
    EXPECT_EQ(58, pk[0].afLength);
    // The flag byte 10 announces a PCR. Its 33 base bits are all ones and end in the top bit of
    // FE; six reserved ones and a zero extension follow.
    EXPECT_EQ(FormatTest::fromHex("10 FF FF FF FF FE 00"), Bytes(out.begin() + 5, out.begin() + 12));
    const std::uint8_t* pes = out.data() + 5 + 58;
    // The PES length 0x77 is 119, the 125 bytes less the 6 up to and including the length field.
    // C0 announces PTS and DTS, and 0A their 10 bytes.
    EXPECT_EQ(FormatTest::fromHex("00 00 01 E0 00 77 80 C0 0A"), Bytes(pes, pes + 9));
    EXPECT_EQ(FormatTest::fromHex("00 00 00 01 09 F0 00 00 00 01 65"), Bytes(pes + 19, pes + 30));
}

TEST(TsMux, DelimiterOnlyWhereMissing)
{
    MuxStreamInfo info = describe(muxKindH264, muxKindAac);
    // The first frame already starts with a delimiter. The second is audio whose last bytes look
    // like an H.264 start code, so a muxer that searched without regard to the kind would be
    // caught.
    Bytes withAud = FormatTest::fromHex("00 00 00 01 09 F0 00 00 00 01 65 88");
    Bytes aac = FormatTest::fromHex("FF F1 50 80 01 7F FC 00 00 00 01 65");
    for (int stream = 0; stream < 2; ++stream) {
        const Bytes& f = stream == 0 ? withAud : aac;
        MuxFrameJob j = job(f, static_cast<std::uint32_t>(stream));
        Bytes out(188);
        ASSERT_EQ(188, orvane_stmp_TsMux(&j, out.data(), 188, &info));
        int af = out[4];
        const std::uint8_t* pes = out.data() + 5 + af;
        EXPECT_EQ(stream == 0 ? 0xE0 : 0xC1, pes[3]);
        // Padding sits in the adaptation field, so the frame must fill the packet to its last
        // byte. An inserted delimiter would shift it and break the match.
        EXPECT_EQ(f, Bytes(pes + 19, static_cast<const std::uint8_t*>(out.data() + 188)));
    }
}

TEST(TsMux, PesOf176FitsOnePacketAnd177NeedsTwo)
{
    MuxStreamInfo info = describe(muxKindAac, 0, 1);
    // The first packet spends 4 bytes on its header, 1 on the field length and 7 on flags and PCR,
    // leaving 176. A later one spends 6 and holds 182. Each pair of totals sits on either side of
    // a limit: 358 bytes fit two packets, 359 need a third.
    for (int total : {176, 177, 176 + 182, 176 + 183}) {
        Bytes frame(static_cast<std::size_t>(total - 19), 0x11);
        // Counting bytes instead of one fill value make swapped or repeated payloads visible.
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>(i);
        MuxFrameJob j = job(frame);
        int want = total <= 176 ? 188 : total <= 176 + 182 ? 376 : 564;
        EXPECT_EQ(want, orvane_stmp_TsMuxSize(&j, &info));
        Bytes out(1000);
        int n = orvane_stmp_TsMux(&j, out.data(), 1000, &info);
        ASSERT_EQ(want, n);
        // Reassemble the PES from the payloads.
        Bytes pes;
        for (const TsPacket& t : tsPackets(out.data(), n))
            pes.insert(pes.end(), t.p + 5 + t.afLength, t.p + 188);
        ASSERT_EQ(static_cast<std::size_t>(total), pes.size());
        EXPECT_EQ(frame, Bytes(pes.begin() + 19, pes.end()));
    }
}

TEST(TsMux, TablesListTheProgramAndShareOneCounter)
{
    MuxStreamInfo info = describe(muxKindH264, muxKindAac);
    info.programs[0].pcrStream = 1;
    info.tableCc = 5;
    Bytes frame(1000, 0x22);
    MuxFrameJob j = job(frame);
    j.writeTables = 1;
    Bytes out(5000);
    int n = orvane_stmp_TsMux(&j, out.data(), 5000, &info);
    ASSERT_EQ(orvane_stmp_TsMuxSize(&j, &info), n);
    std::vector<TsPacket> pk = tsPackets(out.data(), n);
    ASSERT_GE(pk.size(), 3u);
    EXPECT_EQ(0, pk[0].pid);
    EXPECT_EQ(0x1001, pk[1].pid);
    EXPECT_EQ(5, pk[0].cc);
    EXPECT_EQ(5, pk[1].cc);
    // Both table packets carry 5, and the counter then moves on once for the pair.
    EXPECT_EQ(6u, info.tableCc);
    // The extra 1 skips the pointer field that comes before a section in the packet where it
    // starts.
    const std::uint8_t* pat = pk[0].p + 5 + pk[0].afLength + 1;
    // The section length 0x0D plus the 3 bytes before its end gives the 16 bytes the CRC check
    // covers. F0 01 is the map's PID 0x1001 under three reserved bits.
    EXPECT_EQ(FormatTest::fromHex("00 B0 0D 00 10 C1 00 00 00 01 F0 01"), Bytes(pat, pat + 12));
    EXPECT_EQ(0u, orvane_stmp_Crc32Mpeg(pat, 16));
    const std::uint8_t* pmt = pk[1].p + 5 + pk[1].afLength + 1;
    EXPECT_EQ(FormatTest::fromHex("02 B0 17 00 01 C1 00 00 E1 01 F0 00 1B E1 00 F0 00 0F E1 01 F0 00"),
              Bytes(pmt, pmt + 22));
    EXPECT_EQ(0u, orvane_stmp_Crc32Mpeg(pmt, 26));
    // Elementary packets: counter runs per packet, PCR only in the first.
    for (std::size_t i = 2; i < pk.size(); ++i) {
        EXPECT_EQ(0x100, pk[i].pid);
        // The frame fills six packets, so the 4-bit counter doesn't wrap here.
        EXPECT_EQ(static_cast<int>(i - 2), pk[i].cc);
        EXPECT_EQ(i == 2, pk[i].start);
        EXPECT_EQ(i == 2, pk[i].pcr);
    }
}

TEST(TsMux, SizeMatchesWrittenForEveryFrameSize)
{
    MuxStreamInfo info = describe(muxKindH264, muxKindAac);
    const std::uint32_t maxSize = 200000;
    Bytes frame(maxSize, 0x5A);
    frame[0] = 0, frame[1] = 0, frame[2] = 0, frame[3] = 1, frame[4] = 0x65;
    // A packet of 188 bytes holds up to 182 of payload, about 3.3 percent extra. The 5 percent and
    // 2000 bytes cover that with the headers and tables.
    Bytes out(maxSize + maxSize / 100 * 5 + 2000);
    for (std::uint32_t size = 1; size <= maxSize; ++size) {
        MuxFrameJob j = job(frame);
        j.length = size;
        // Odd sizes go to the audio stream and even ones to the video stream. As every third size
        // also writes tables, each stream is tried with and without them.
        j.stream = size & 1;
        j.writeTables = (size % 3) == 0;
        int want = orvane_stmp_TsMuxSize(&j, &info);
        int got = orvane_stmp_TsMux(&j, out.data(), static_cast<std::uint32_t>(out.size()), &info);
        if (want != got || got % 188 != 0) {
            ADD_FAILURE() << "size " << size << ": " << want << " != " << got;
            // One report is enough; going on could add a failure for each of 200000 sizes.
            break;
        }
    }
}

TEST(TsMux, RefusesTooLittleRoomWithoutTouchingCounters)
{
    MuxStreamInfo info = describe(muxKindH264, muxKindAac);
    Bytes frame(1000, 1);
    MuxFrameJob j = job(frame);
    j.writeTables = 1;
    Bytes out(5000);
    int need = orvane_stmp_TsMuxSize(&j, &info);
    // One byte too few must be refused before any counter moves, or a retry with enough room would
    // leave a gap in the continuity counters.
    EXPECT_EQ(-1, orvane_stmp_TsMux(&j, out.data(), static_cast<std::uint32_t>(need - 1), &info));
    EXPECT_EQ(0u, info.tableCc);
    EXPECT_EQ(0u, info.programs[0].streams[0].cc);
    EXPECT_EQ(-1, orvane_stmp_TsMuxSize(nullptr, &info));
    MuxFrameJob bad = j;
    bad.stream = 2;
    EXPECT_EQ(-1, orvane_stmp_TsMux(&bad, out.data(), 5000, &info));
}

} // namespace
