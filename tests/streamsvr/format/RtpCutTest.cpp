// Packetisers and the frame-to-RTP converter.
#include <gtest/gtest.h>

#include <cstring>

#include "support/TxUtil.h"
#include "streamsvr/format/Frame2Rtp.h"
#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/stmp/RtpCut.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Owns a packet chain for a test. The head node is a member and the cutters hang further nodes off
// it through next, so one Chain can serve several cuts in a row, and the destructor releases what
// was added.
struct Chain
{
    StmpRtpNode first;
    // The cutters get a plain C struct with no constructor of its own, so next and the length
    // fields must be zero before the first cut.
    Chain() { std::memset(&first, 0, sizeof first); }
    ~Chain() { orvane_stmp_RtpNodeFree(&first); }
    // Follows next i times with no null check. An index past the last node would dereference null,
    // which is why the tests assert the packet count before they call this.
    const StmpRtpNode* at(int i) const
    {
        const StmpRtpNode* n = &first;
        while (i-- > 0)
            n = n->next;
        return n;
    }
};

// size is the length of the whole unit, head included: nal({0x67, 0x42}, 10) is two head bytes and
// eight of fill. The default 0x5A can never form a start code.
Bytes nal(std::initializer_list<std::uint8_t> head, std::size_t size, std::uint8_t fill = 0x5A)
{
    Bytes b(head);
    b.resize(size, fill);
    return b;
}

// Each unit gets the 4-byte start code form. The splitter matches on 00 00 01, so the extra
// leading zero ends up at the tail of the unit before it.
void append(Bytes& frame, const Bytes& unit)
{
    static const std::uint8_t sc[4] = {0, 0, 0, 1};
    frame.insert(frame.end(), sc, sc + 4);
    frame.insert(frame.end(), unit.begin(), unit.end());
}

// Two small units travel whole and the 4001-byte one is fragmented: one packet each for 0x67 and
// 0x68, then three FU-A packets, five in all.
TEST(RtpCut, H264ParameterSetsThenFuA)
{
    Bytes frame;
    append(frame, nal({0x67, 0x42}, 10));
    append(frame, nal({0x68, 0xCE}, 4));
    append(frame, nal({0x65, 0x88}, 4001));
    Chain c;
    ASSERT_EQ(5, orvane_stmp_RtpCutH264(&c.first, frame.data(), static_cast<int>(frame.size()), 'I', 0));
    EXPECT_EQ(11, c.at(0)->tailLen);  // the 4-byte start code leaves a zero behind
    EXPECT_EQ(5, c.at(1)->tailLen);
    // FU-A drops the NAL header byte, leaving 4000 bytes. Two FU bytes out of 1440 leave room for
    // 1438, so 1438 + 1438 + 1124 = 4000.
    const int sizes[3] = {1438, 1438, 1124};
    // The low five bits repeat the NAL type 5 of 0x65. Bit 0x80 marks the first fragment and 0x40
    // the last, and the middle one has neither.
    const std::uint8_t headers[3] = {0x85, 0x05, 0x45};
    for (int i = 0; i < 3; ++i) {
        const StmpRtpNode* n = c.at(2 + i);
        EXPECT_EQ(2, n->startLen);
        // The FU indicator keeps the 0x60 reference bits of 0x65 and puts type 28 in place of 5:
        // 0x60 | 0x1C = 0x7C.
        EXPECT_EQ(0x7C, n->start[0]);
        EXPECT_EQ(headers[i], n->start[1]);
        EXPECT_EQ(sizes[i], n->tailLen);
        EXPECT_LE(orvane_stmp_RtpNodeLength(n), 1440);
    }
    // Three bytes of the frame are all zeros and hold no complete start code, so there is no unit
    // to cut.
    EXPECT_EQ(-1, orvane_stmp_RtpCutH264(&c.first, frame.data(), 3, 'I', 0));
}

TEST(RtpCut, H265FragmentsOfAnIdrUnit)
{
    Bytes frame;
    append(frame, nal({0x26, 0x01}, 3000));
    Chain c;
    ASSERT_EQ(3, orvane_stmp_RtpCutH265(&c.first, frame.data(), static_cast<int>(frame.size())));
    // H.265 has a two-byte NAL header and three FU bytes, so 2998 payload bytes go out 1437 at a
    // time: 1437 + 1437 + 124.
    const int sizes[3] = {1437, 1437, 124};
    // 0x26 carries type 19 (0x26 >> 1). The FU header is that type, 0x13, with 0x80 on the first
    // and 0x40 on the last fragment.
    const std::uint8_t fu[3] = {0x93, 0x13, 0x53};
    for (int i = 0; i < 3; ++i) {
        const StmpRtpNode* n = c.at(i);
        ASSERT_EQ(3, n->startLen);
        // The type field becomes 49 for a fragment, 49 << 1 = 0x62, while the second header byte
        // is kept as it was.
        EXPECT_EQ(0x62, n->start[0]);
        EXPECT_EQ(0x01, n->start[1]);
        EXPECT_EQ(fu[i], n->start[2]);
        EXPECT_EQ(sizes[i], n->tailLen);
    }
}

TEST(RtpCut, GenericAacMpaL16)
{
    Chain c;
    Bytes ts(188 * 20, 0x47);
    // 1316 is seven transport stream packets of 188 bytes, so 20 of them split as 7 + 7 + 6 and
    // none is torn between two RTP packets.
    ASSERT_EQ(3, orvane_stmp_RtpCutFrame(&c.first, ts.data(), static_cast<int>(ts.size()), 1316));
    EXPECT_EQ(1316, c.at(0)->tailLen);
    EXPECT_EQ(188 * 6, c.at(2)->tailLen);
    ASSERT_EQ(3, orvane_stmp_RtpCutFrame(&c.first, ts.data(), 3000, 2000));  // refused size, 1440 used
    EXPECT_EQ(1440, c.at(0)->tailLen);

    // An ADTS header without CRC whose 13-bit length field reads 0x2F << 3 | 0x9F >> 5 = 380, the
    // size of the buffer.
    Bytes aac = fromHex("FF F1 50 80 2F 9F FC");
    aac.resize(380, 0x21);
    ASSERT_EQ(1, orvane_stmp_RtpCutAac(&c.first, aac.data(), 380));
    // 00 10 says that 16 bits of AU headers follow. The AU header is the size without the 7 ADTS
    // bytes, shifted over a 3-bit index: 373 << 3 = 0x0BA8.
    EXPECT_EQ(fromHex("00 10 0B A8"), Bytes(c.at(0)->start, c.at(0)->start + 4));
    EXPECT_EQ(373, c.at(0)->tailLen);
    // F0 instead of F1 clears the protection-absent bit, so a two-byte CRC follows and 9 bytes are
    // stripped: 100 - 9 = 91. The length field still says 380, so the size passed in is what
    // counts.
    Bytes crcAdts = fromHex("FF F0 50 80 2F 9F FC 12 34");
    crcAdts.resize(100, 1);
    ASSERT_EQ(1, orvane_stmp_RtpCutAac(&c.first, crcAdts.data(), 100));
    EXPECT_EQ(91, c.at(0)->tailLen);
    Bytes notAdts(100, 0x12);
    EXPECT_EQ(-1, orvane_stmp_RtpCutAac(&c.first, notAdts.data(), 100));

    Bytes mpa(3000, 0x33);
    ASSERT_EQ(3, orvane_stmp_RtpCutMpa(&c.first, mpa.data(), 3000));
    // The last two bytes are the fragment's offset in the audio frame. The 4-byte header leaves
    // 1436 per packet, and 0x059C = 1436 for the second one.
    EXPECT_EQ(fromHex("00 00 05 9C"), Bytes(c.at(1)->start, c.at(1)->start + 4));
    EXPECT_EQ(1436, c.at(1)->tailLen);

    Bytes pcm = fromHex("01 02 03 04");
    ASSERT_EQ(1, orvane_stmp_RtpCutL16(&c.first, pcm.data(), 4, 'A'));
    // The samples are swapped to network byte order in the caller's own buffer. CFrame2Rtp works
    // on a copy for that reason.
    EXPECT_EQ(fromHex("02 01 04 03"), pcm);
    // Three bytes are not whole 16-bit samples, and the next call shows that a frame type other
    // than audio is refused too.
    EXPECT_EQ(-1, orvane_stmp_RtpCutL16(&c.first, pcm.data(), 3, 'A'));
    EXPECT_EQ(-1, orvane_stmp_RtpCutL16(&c.first, pcm.data(), 4, 'P'));

    Bytes assist(2000, 7);
    std::uint8_t head[8] = {3, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(2, orvane_stmp_RtaCutAssistFrame(&c.first, assist.data(), 2000, head));
    // The 8-byte head is sent once, in front of the first packet: 8 + 1432 = 1440, and 2000 - 1432
    // = 568 remain for the second.
    EXPECT_EQ(1440, orvane_stmp_RtpNodeLength(c.at(0)));
    EXPECT_EQ(568, orvane_stmp_RtpNodeLength(c.at(1)));
}

// Builds a three-component baseline JPEG with both quantisation tables in one DQT segment (2 + 65
// + 65 = 0x84). luma is the sampling byte of component 1, and the scan filler 0x42 never looks
// like a marker. A negative restart leaves the DRI segment out, while 0 writes one with interval
// 0.
Bytes jpegImage(int width, int height, int restart, std::uint8_t luma, std::size_t scan)
{
    Bytes j = fromHex("FF D8 FF DB 00 84 00");
    j.resize(j.size() + 64, 2);
    j.push_back(1);
    j.resize(j.size() + 64, 3);
    Bytes sof = fromHex("FF C0 00 11 08");
    sof.push_back(static_cast<std::uint8_t>(height >> 8));
    sof.push_back(static_cast<std::uint8_t>(height));
    sof.push_back(static_cast<std::uint8_t>(width >> 8));
    sof.push_back(static_cast<std::uint8_t>(width));
    Bytes comps = fromHex("03 01 00 00 02 11 01 03 11 01");
    comps[2] = luma;
    sof.insert(sof.end(), comps.begin(), comps.end());
    j.insert(j.end(), sof.begin(), sof.end());
    if (restart >= 0) {
        Bytes dri = fromHex("FF DD 00 04");
        dri.push_back(static_cast<std::uint8_t>(restart >> 8));
        dri.push_back(static_cast<std::uint8_t>(restart));
        j.insert(j.end(), dri.begin(), dri.end());
    }
    Bytes sos = fromHex("FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00");
    j.insert(j.end(), sos.begin(), sos.end());
    j.resize(j.size() + scan, 0x42);
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

TEST(RtpCut, JpegHeadersFollowTheImage)
{
    Chain c;
    // 1920 x 1080 fits the main header (0 only above 2040).
    Bytes hd = jpegImage(1920, 1080, 0, 0x22, 5000);
    ASSERT_EQ(4, orvane_stmp_RtpCutJpeg(&c.first, hd.data(), static_cast<int>(hd.size())));
    // Offset 0, type 1 for sampling 0x22, Q 255 for tables sent in band, then the size in units of
    // 8 pixels: 0xF0 = 240 for 1920 and 0x87 = 135 for 1080. The DRI with interval 0 adds no
    // restart header.
    EXPECT_EQ(fromHex("00 00 00 00 01 FF F0 87"), Bytes(c.at(0)->start, c.at(0)->start + 8));
    EXPECT_EQ(0, c.at(0)->prefixLen);
    // The table header: precision 0 means 8-bit entries, and 0x80 announces two tables of 64
    // bytes.
    EXPECT_EQ(fromHex("00 00 00 80"), Bytes(c.at(0)->pairs[0].ptr, c.at(0)->pairs[0].ptr + 4));
    EXPECT_EQ(1296, c.at(0)->tailLen);
    EXPECT_EQ(fromHex("00 05 10"), Bytes(c.at(1)->start + 1, c.at(1)->start + 4));  // offset 1296
    int scan = 0;
    for (int i = 0; i < 4; ++i)
        scan += c.at(i)->tailLen;
    EXPECT_EQ(5000, scan);  // EOI left to the receiver

    Bytes wide = jpegImage(2048, 1080, 16, 0x21, 100);
    ASSERT_EQ(1, orvane_stmp_RtpCutJpeg(&c.first, wide.data(), static_cast<int>(wide.size())));
    const StmpRtpNode* n = c.at(0);
    // 2048 / 8 = 256 does not fit in a byte, so both size bytes are 0. Sampling 0x21 is type 0 and
    // the restart interval adds 0x40. The restart header follows with interval 16 and FF FF.
    EXPECT_EQ(fromHex("00 00 00 00 40 FF 00 00 00 10 FF FF"), Bytes(n->start, n->start + 12));
    // The true size goes into the extension: FF D8, a count of 5 words, then 20 bytes holding the
    // 19-byte SOF0 segment and padding. 04 38 is 1080 and 08 00 is 2048.
    ASSERT_EQ(24, n->prefixLen);
    EXPECT_EQ(fromHex("FF D8 00 05 FF C0 00 11 08 04 38 08 00"), Bytes(n->prefix, n->prefix + 13));

    // Sampling 0x11 on all three components matches neither of the layouts accepted above, 0x22
    // and 0x21.
    Bytes gray = jpegImage(640, 480, -1, 0x11, 100);
    EXPECT_EQ(-1, orvane_stmp_RtpCutJpeg(&c.first, gray.data(), static_cast<int>(gray.size())));
    Bytes broken = hd;
    // Overwrites the FF of the marker right after SOI, so the segment walk loses its footing at
    // once.
    broken[2] = 0x12;
    EXPECT_EQ(-1, orvane_stmp_RtpCutJpeg(&c.first, broken.data(), static_cast<int>(broken.size())));
    // The DQT segment ends at byte 136, so 100 bytes stop inside the second table.
    Bytes cut(hd.begin(), hd.begin() + 100);
    EXPECT_EQ(-1, orvane_stmp_RtpCutJpeg(&c.first, cut.data(), static_cast<int>(cut.size())));
}

TEST(Frame2Rtp, HeadersMarkerSequenceAndTimestamps)
{
    CFrame2Rtp rtp;
    ASSERT_EQ(0, rtp.setRtpParam(0x11223344, 96, 65534, 1000, 90000));
    Bytes frame(3000, 0x10);
    ASSERT_EQ(0, rtp.PutFrame(frame.data(), 3000, rtpEncData, 5000, 'P'));
    std::vector<Bytes> a = drainPackets(rtp);
    ASSERT_EQ(0, rtp.PutFrame(frame.data(), 3000, rtpEncData, 5040, 'P'));
    std::vector<Bytes> b = drainPackets(rtp);
    ASSERT_EQ(3u, a.size());
    // A 16-bit counter, so it wraps as the field does: the six packets of both frames carry 65534,
    // 65535, 0, 1, 2, 3.
    std::uint16_t seq = 65534;
    for (const std::vector<Bytes>* f : {&a, &b}) {
        for (std::size_t i = 0; i < f->size(); ++i) {
            const Bytes& p = (*f)[i];
            EXPECT_EQ(0x80, p[0]);
            EXPECT_EQ((i + 1 == f->size() ? 0x80 : 0) | 96, p[1]);
            EXPECT_EQ(seq, (p[2] << 8) | p[3]);
            ++seq;
            EXPECT_EQ(fromHex("11 22 33 44"), Bytes(p.begin() + 8, p.begin() + 12));
        }
    }
    // The first frame takes the configured start value 1000 whatever its time of 5000 ms. Only the
    // 40 ms step to the next frame counts: 40 x 90 = 3600, and 4600 = 0x11F8.
    EXPECT_EQ(fromHex("00 00 03 E8"), Bytes(a[2].begin() + 4, a[2].begin() + 8));
    EXPECT_EQ(fromHex("00 00 11 F8"), Bytes(b[0].begin() + 4, b[0].begin() + 8));  // +3600
    EXPECT_EQ(-1, rtp.NextPacket());
    EXPECT_EQ(0u, rtp.GetPacketLen());
    EXPECT_EQ(0u, rtp.GetTotalLen());
}

// The step has to be multiplied before it is divided. At 11025 Hz, 11 whole ticks per millisecond
// would fall 15000 ticks short after ten minutes. At 90000 Hz the product 600000 x 90000 no longer
// fits in 32 bits.
TEST(Frame2Rtp, ClocksThatAreNotMultiplesOf1000DoNotDrift)
{
    for (std::uint32_t clock : {44100u, 22050u, 11025u, 8000u, 90000u}) {
        CFrame2Rtp rtp;
        rtp.setRtpParam(1, 97, 0, 0, clock);
        Bytes frame(10, 1);
        ASSERT_EQ(0, rtp.PutFrame(frame.data(), 10, rtpEncG711, 0, 'A'));
        ASSERT_EQ(0, rtp.PutFrame(frame.data(), 10, rtpEncG711, 600000, 'A'));  // ten minutes
        std::uint32_t ts = 0;
        rtp.getRtpParam(nullptr, nullptr, nullptr, &ts, nullptr);
        EXPECT_EQ(clock * 600u, ts) << clock;
        Bytes p = drainPackets(rtp)[0];
        EXPECT_EQ(ts, static_cast<std::uint32_t>((p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7]));
    }
    // A negative step moves the timestamp back: -10 ms at 44100 Hz is -441 ticks.
    EXPECT_EQ(0xFFFFFFFFu - 441u, CFrame2Rtp::rtpTimestamp(0xFFFFFFFFu, -10, 44100));
}

TEST(Frame2Rtp, ExtensionsCountInTheWrittenLength)
{
    CFrame2Rtp rtp;
    rtp.setRtpParam(1, 96, 0, 0, 90000);
    Bytes ext(15, 0xEE);
    // An RTP header extension is counted in 32-bit words, and 15 bytes are not a whole number of
    // them.
    EXPECT_EQ(-1, rtp.setExtension(1, ext.data(), 15));
    Bytes frame(100, 0x10);
    // Own frame codes 1 and 2 carry the private extension with the type.
    ASSERT_EQ(0, rtp.PutFrame(frame.data(), 100, rtpEncOwnVideo, 0, 1));
    EXPECT_EQ(12u + 16 + 100, rtp.GetPacketLen());
    EXPECT_EQ(rtp.GetPacketLen(), rtp.GetTotalLen());
    Bytes small(127);
    // One byte too little room gives 0 and writes no packet, and the packet stays current: the
    // drain below still gets all 128 bytes.
    EXPECT_EQ(0u, rtp.GetPacket(small.data(), 127));
    Bytes p = drainPackets(rtp)[0];
    ASSERT_EQ(128u, p.size());
    EXPECT_EQ(0x90, p[0]);
    EXPECT_EQ(fromHex("AB AC 00 03"), Bytes(p.begin() + 12, p.begin() + 16));
    // The frame type 1 sits in the last two bytes of the 16-byte extension, which spans bytes 12
    // to 27.
    EXPECT_EQ(fromHex("00 01"), Bytes(p.begin() + 26, p.begin() + 28));

    Bytes mine = fromHex("12 34 00 03 01 02 03 04 05 06 07 08 09 0A 0B 0C");
    ASSERT_EQ(0, rtp.setExtension(1, mine.data(), 16));
    Bytes jpeg = jpegImage(320, 240, 0, 0x22, 2000);
    ASSERT_EQ(0, rtp.PutFrame(jpeg.data(), static_cast<int>(jpeg.size()), rtpEncJpeg, 40, 'I'));
    std::uint32_t total = rtp.GetTotalLen();
    std::vector<Bytes> packets = drainPackets(rtp);
    std::uint32_t sum = 0;
    for (const Bytes& q : packets) {
        sum += static_cast<std::uint32_t>(q.size());
        // The JPEG word FF D8 00 02 is appended to the caller's extension in each packet, so the
        // word count goes from 3 to 4. The total read before draining must already include it.
        EXPECT_EQ(fromHex("12 34 00 04"), Bytes(q.begin() + 12, q.begin() + 16));
        EXPECT_EQ(fromHex("FF D8 00 02"), Bytes(q.begin() + 28, q.begin() + 32));
    }
    EXPECT_EQ(total, sum);
}

TEST(Frame2Rtp, RefusesUnsupportedAndFailedCuts)
{
    CFrame2Rtp rtp;
    Bytes frame(100, 0x10);
    // Failed calls must not use anything up: after 300 of them the converter still has to accept
    // the L16 frame below.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(-1, rtp.PutFrame(frame.data(), 100, 10, 0, 'P'));
    EXPECT_EQ(-1, rtp.PutFrame(frame.data(), 100, 0, 0, 'P'));
    EXPECT_EQ(-1, rtp.PutFrame(frame.data(), 100, 17, 0, 'P'));
    EXPECT_EQ(-1, rtp.PutFrame(frame.data(), 0, rtpEncL16, 0, 'A'));
    EXPECT_EQ(-1, rtp.PutFrame(frame.data(), 100, rtpEncJpeg, 0, 'I'));
    EXPECT_EQ(0u, rtp.GetPacketLen());
    // L16 is cut over a copy: the caller's samples stay as they were.
    Bytes pcm = fromHex("01 02 03 04");
    ASSERT_EQ(0, rtp.PutFrame(pcm.data(), 4, rtpEncL16, 0, 'A'));
    EXPECT_EQ(fromHex("01 02 03 04"), pcm);
    Bytes q = drainPackets(rtp)[0];
    EXPECT_EQ(fromHex("02 01 04 03"), Bytes(q.begin() + 12, q.end()));
}

} // namespace
