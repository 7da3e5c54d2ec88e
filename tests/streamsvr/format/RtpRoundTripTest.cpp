// depacketise(packetise(frame)) gives the frame back, over random sizes.
#include <gtest/gtest.h>

#include <random>

#include "support/RtpDriver.h"
#include "support/TxUtil.h"
#include "streamsvr/format/Frame2Rtp.h"
#include "streamsvr/format/stmp/RtpDepackOther.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

struct Codec
{
    int encType;
    std::uint32_t audioClock;
};

// Packetises the frames 40 ms apart with one sender, then feeds all packets to one receiver. State
// kept between frames, such as sequence numbers and stored parameter sets, is thus exercised too.
// Encoding codes above 10 run on audioClock and the others on 90000, and both ends use payload
// type 96.
std::vector<TakenFrame> roundTrip(int encType, const std::vector<Bytes>& frames, int frameType,
                                  std::uint32_t audioClock = 44100, std::uint32_t channels = 2)
{
    CFrame2Rtp tx;
    tx.setRtpParam(0xCAFE, 96, 100, 5000, encType > 10 ? audioClock : 90000);
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // PutFrame works on a copy, so the frames that the caller compares against stay as they
        // were.
        Bytes copy = frames[i];
        EXPECT_EQ(0, tx.PutFrame(copy.data(), static_cast<int>(copy.size()), encType, i * 40, frameType)) << i;
        for (Bytes& p : drainPackets(tx)) {
            // Holds for every codec: a 12-byte RTP header and at most 1440 bytes of payload, codec
            // headers included.
            EXPECT_LE(p.size(), 12u + 1440u);
            packets.push_back(p);
        }
    }
    CRtp2Frame rx;
    rx.setParam(encType, 96, audioClock, channels, 90000);
    return depacketise(rx, packets);
}

Bytes randomBytes(std::mt19937& rng, std::size_t n)
{
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

// Both bounds are included. The engine's output is fixed by the standard but the distribution's is
// not, so the same seed can give other sizes with another standard library.
std::size_t randomSize(std::mt19937& rng, std::size_t lo, std::size_t hi)
{
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
}

TEST(RtpRoundTrip, PlainPayloadsMpaAndL16)
{
    std::mt19937 rng(1);
    struct Case
    {
        int enc;
        int type;
    };
    // These formats need no valid bitstream, so random bytes will do. The letter is the frame type
    // handed to PutFrame, and L16 takes only 'A'.
    for (Case c : {Case{rtpEncData, 'P'}, Case{rtpEncG711, 'A'}, Case{rtpEncOwnVideo, 'P'}, Case{rtpEncMpa, 'A'},
                   Case{rtpEncL16, 'A'}}) {
        std::vector<Bytes> frames;
        // The mask clears the lowest bit for L16, whose samples are two bytes, and changes nothing
        // for the others: 4097 becomes 4096 for L16 only.
        for (int i = 0; i < 40; ++i)
            frames.push_back(randomBytes(rng, randomSize(rng, 1, 9000) & ~std::size_t(c.enc == rtpEncL16)));
        // An L16 size of 1 is masked to 0, and empty frames are refused, so such a frame becomes
        // one sample.
        for (auto& f : frames)
            if (f.empty())
                f.resize(2, 1);
        std::vector<TakenFrame> got = roundTrip(c.enc, frames, c.type);
        ASSERT_EQ(frames.size(), got.size()) << c.enc;
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(frames[i] == got[i].data) << c.enc << " frame " << i;
    }
}

TEST(RtpRoundTrip, AacAccessUnitsOfEverySizeClass)
{
    std::mt19937 rng(2);
    std::vector<Bytes> frames;
    for (int i = 0; i < 60; ++i) {
        int au = static_cast<int>(randomSize(rng, 1, i < 10 ? 8191 : 3000));
        // The receiver writes a new ADTS header from its own parameters. The fixed bytes here must
        // therefore match 44100 Hz and two channels, or no frame would compare equal.
        Bytes f = fromHex("FF F1 50 80 00 1F FC");
        int len = au + 7;
        // Spreads the 13-bit frame length over three bytes. For a unit of 373 bytes len is 380,
        // which gives 80 2F 9F.
        f[3] = static_cast<std::uint8_t>(0x80 | (len >> 11));
        f[4] = static_cast<std::uint8_t>(len >> 3);
        f[5] = static_cast<std::uint8_t>(((len & 7) << 5) | 0x1F);
        Bytes body = randomBytes(rng, static_cast<std::size_t>(au));
        // The receiver passes a payload that already looks like ADTS on without a header, and that
        // frame would come back 7 bytes short.
        body[0] = 0x21;  // not an ADTS sync
        f.insert(f.end(), body.begin(), body.end());
        frames.push_back(f);
    }
    std::vector<TakenFrame> got = roundTrip(rtpEncAac, frames, 'A', 44100, 2);
    ASSERT_EQ(frames.size(), got.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == got[i].data) << i << " size " << frames[i].size();
}

TEST(RtpRoundTrip, Mpeg4Frames)
{
    std::mt19937 rng(3);
    std::vector<Bytes> frames;
    for (int i = 0; i < 30; ++i) {
        Bytes f;
        // Each fifth frame carries its own configuration and an intra VOP. The receiver then has
        // nothing to insert, and the frames can be compared byte for byte.
        if (i % 5 == 0) {
            Bytes vos = fromHex("00 00 01 B0 01 00 00 01 B5 89 13 00 00 01 00 00 00 01 20 00 C4 8D 88 00 CD 0A 04 1E "
                                "14 43");
            f = vos;
        }
        Bytes vop = fromHex("00 00 01 B6");
        vop.push_back(i % 5 == 0 ? 0x10 : 0x50);
        Bytes body = randomBytes(rng, randomSize(rng, 1, 12000));
        vop.insert(vop.end(), body.begin(), body.end());
        f.insert(f.end(), vop.begin(), vop.end());
        frames.push_back(f);
    }
    // All frames are sent as 'P', so the 'I' expected below can only come from the receiver
    // reading the VOP.
    std::vector<TakenFrame> got = roundTrip(rtpEncMpeg4, frames, 'P');
    ASSERT_EQ(frames.size(), got.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i] == got[i].data) << i;
        EXPECT_EQ(i % 5 == 0 ? 'I' : 'P', got[i].type) << i;
    }
}

TEST(RtpRoundTrip, JpegScanData)
{
    std::mt19937 rng(4);
    std::vector<Bytes> images = jpegImages(readFile(fixturePath("tx_jpeg420.mjpeg")));
    ASSERT_FALSE(images.empty());
    const Bytes& model = images[0];
    // Will hold the offset of the first scan byte. 0 means that no SOS marker was found, and the
    // assertion after the loop catches that.
    std::size_t sos = 0;
    for (std::size_t i = 0; i + 1 < model.size(); ++i)
        if (model[i] == 0xFF && model[i + 1] == 0xDA) {
            // The segment length counts its own two bytes but not the marker, so marker position +
            // 2 + length lands just behind the segment.
            sos = i + 2 + ((model[i + 2] << 8) | model[i + 3]);
            break;
        }
    ASSERT_GT(sos, 0u);
    std::vector<Bytes> frames;
    std::vector<Bytes> scans;
    for (int i = 0; i < 30; ++i) {
        Bytes scan = randomBytes(rng, randomSize(rng, 1, 20000));
        // Inside a scan, FF introduces a marker. A random FF D9, for example, would read as the
        // end of the image.
        for (auto& v : scan)
            if (v == 0xFF)
                v = 0xFE;
        Bytes f(model.begin(), model.begin() + static_cast<long>(sos));
        f.insert(f.end(), scan.begin(), scan.end());
        f.push_back(0xFF);
        f.push_back(0xD9);
        // EOI is not transmitted but added by the receiver, so the expected tail includes it.
        scan.push_back(0xFF);
        scan.push_back(0xD9);
        frames.push_back(f);
        scans.push_back(scan);
    }
    std::vector<TakenFrame> got = roundTrip(rtpEncJpeg, frames, 'I');
    ASSERT_EQ(frames.size(), got.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The receiver rebuilds the JPEG headers, and they need not equal the model's. Only the
        // scan at the end is compared, and this check keeps the iterator arithmetic inside the
        // buffer.
        ASSERT_GT(got[i].data.size(), scans[i].size());
        Bytes tail(got[i].data.end() - static_cast<long>(scans[i].size()), got[i].data.end());
        EXPECT_TRUE(scans[i] == tail) << i;
        // The size of the fixture image, carried over in the 8-pixel units of the RTP header.
        EXPECT_EQ(320, got[i].width);
        EXPECT_EQ(240, got[i].height);
    }
}

// Valid NAL units: parameter sets and at least one slice; the lists compare
// with start codes normalised and trailing zero bytes dropped.
std::vector<Bytes> normalisedNals(const Bytes& frame)
{
    std::vector<Bytes> out;
    // The packetiser takes the first zero of a 4-byte start code as the tail of the unit before
    // it. Stripping trailing zeros from both lists makes them comparable, and units left empty are
    // dropped.
    for (Bytes& n : splitNals(frame)) {
        n = stripTrailingZeros(n);
        if (!n.empty())
            out.push_back(n);
    }
    return out;
}

TEST(RtpRoundTrip, H264AndH265NalUnitLists)
{
    std::mt19937 rng(5);
    for (bool hevc : {false, true}) {
        int enc = hevc ? rtpEncH265 : rtpEncH264;
        std::vector<Bytes> frames;
        for (int i = 0; i < 30; ++i) {
            Bytes f;
            // Appends one unit to f, so the order of the calls is the order in the stream. The
            // heads end in a nonzero byte, so no start code can form across the border between
            // head and body.
            auto unit = [&](std::initializer_list<std::uint8_t> head, std::size_t body) {
                Bytes u(head);
                Bytes b = randomBytes(rng, body);
                // Looks at bytes already corrected, so runs of zeros are broken up as well: 00 00
                // 00 00 becomes 00 00 04 00.
                for (std::size_t k = 2; k < b.size(); ++k)
                    if (b[k] <= 3 && b[k - 1] == 0 && b[k - 2] == 0)
                        b[k] = 4;  // emulation-free, as encoders write them
                u.insert(u.end(), b.begin(), b.end());
                // Runs at most once, as 7 ends it. A unit ending in zero would lose that byte when
                // the lists are normalised.
                while (u.back() == 0)
                    u.back() = 7;
                f.insert(f.end(), {0, 0, 0, 1});
                f.insert(f.end(), u.begin(), u.end());
            };
            // Frames 0, 10 and 20 carry parameter sets, so the receiver has them stored before any
            // frame without them arrives.
            bool key = i % 10 == 0;
            if (key) {
                // Only H.265 has a video parameter set, type 32 (0x40 >> 1). A key frame thus has
                // four units there and three in H.264.
                if (hevc)
                    unit({0x40, 0x01}, randomSize(rng, 10, 30));
                unit(hevc ? std::initializer_list<std::uint8_t>{0x42, 0x01}
                          : std::initializer_list<std::uint8_t>{0x67, 0x64},
                     randomSize(rng, 10, 40));
                unit(hevc ? std::initializer_list<std::uint8_t>{0x44, 0x01}
                          : std::initializer_list<std::uint8_t>{0x68, 0xEE},
                     randomSize(rng, 3, 10));
            }
            // Every third slice may reach 30000 bytes and needs many fragments. The others stay
            // around the 1440-byte limit, where a unit goes either whole or in two parts.
            std::size_t slice = randomSize(rng, 1, i % 3 == 0 ? 30000 : 1500);
            unit(hevc ? (key ? std::initializer_list<std::uint8_t>{0x26, 0x01}
                             : std::initializer_list<std::uint8_t>{0x02, 0x01})
                      : (key ? std::initializer_list<std::uint8_t>{0x65, 0x88}
                             : std::initializer_list<std::uint8_t>{0x41, 0x9A}),
                 slice);
            frames.push_back(f);
        }
        std::vector<TakenFrame> got = roundTrip(enc, frames, 'P');
        ASSERT_EQ(frames.size(), got.size()) << hevc;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            std::vector<Bytes> want = normalisedNals(frames[i]);
            std::vector<Bytes> have = normalisedNals(got[i].data);
            // The H.265 depacketiser puts the stored parameter sets in front
            // of a picture it reads as intra when the frame lacks them.
            if (hevc && want.size() == 1 && have.size() == 4 && ((have[0][0] >> 1) & 0x3F) == 32)
                have.erase(have.begin(), have.begin() + 3);
            EXPECT_EQ(want, have) << hevc << " frame " << i;
        }
    }
}

} // namespace
