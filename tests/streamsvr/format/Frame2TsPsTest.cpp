// TS and PS converters: packet iteration, table cadence, buffer growth.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/FixtureUtil.h"
#include "streamsvr/format/Frame2Ps.h"
#include "streamsvr/format/Frame2Ts.h"
#include "streamsvr/format/Rtp2Frame.h"

using namespace Orvane::StreamSvr;
using FormatTest::Bytes;

namespace {

// Walks a converter as a sender would: ask for the length, copy the packet, step on, until the
// length is 0. GetPacket doesn't advance by itself, so leaving out NextPacket would repeat the
// same packet; the cap of 100000 ends such a loop. Packets are appended to all, which is not
// cleared first.
std::vector<std::uint32_t> drain(IFrame2Packet& c, Bytes* all = nullptr)
{
    std::vector<std::uint32_t> lens;
    for (std::uint32_t len; (len = c.GetPacketLen()) > 0 && lens.size() < 100000;) {
        Bytes b(len);
        EXPECT_EQ(len, c.GetPacket(b.data(), len));
        if (all)
            all->insert(all->end(), b.begin(), b.end());
        lens.push_back(len);
        c.NextPacket();
    }
    EXPECT_EQ(0u, c.GetPacketLen());
    EXPECT_EQ(0u, c.GetTotalLen());
    return lens;
}

// True when the first two 188-byte packets are the PAT (PID 0, with the payload start bit in 0x40)
// and a packet on PID 0x1001. The mask 0x1F drops the flag bits above the 13-bit PID.
bool startsWithTables(const Bytes& out)
{
    return out.size() >= 376 && out[1] == 0x40 && out[2] == 0 && ((out[189] & 0x1F) << 8 | out[190]) == 0x1001;
}

TEST(Frame2Ts, UnitsOfSevenPackets)
{
    CFrame2Ts ts;
    ASSERT_EQ(0, ts.setTsParam(muxKindH264, muxKindAac, 7));
    Bytes frame(2523, 0x42);  // 2 table packets + 14 frame packets
    ASSERT_EQ(0, ts.PutFrame(frame.data(), static_cast<int>(frame.size()), rtpEncH264, 0, 'P'));
    EXPECT_EQ(3, ts.GetPacketNum());
    // 16 packets of 188 bytes are 3008; units of 7 are 1316 bytes, so two full units leave 2
    // packets, 376 bytes.
    EXPECT_EQ(3008u, ts.GetTotalLen());
    Bytes out;
    EXPECT_EQ((std::vector<std::uint32_t>{1316, 1316, 376}), drain(ts, &out));
    EXPECT_TRUE(startsWithTables(out));
    Bytes small(10);
    EXPECT_EQ(0u, ts.GetPacket(small.data(), 10));
}

TEST(Frame2Ts, RefusesBadInput)
{
    CFrame2Ts ts;
    EXPECT_EQ(-1, ts.setTsParam(muxKindH264, muxKindAac, 0));
    ASSERT_EQ(0, ts.setTsParam(muxKindH264, muxKindAac, 1));
    // The second byte, 0xF9, has the ID bit set, which marks MPEG-2 ADTS. A refused frame must
    // leave no packets behind.
    Bytes mpeg2Adts = FormatTest::fromHex("FF F9 50 80 01 7F FC 01 02");
    EXPECT_EQ(-1, ts.PutFrame(mpeg2Adts.data(), 9, rtpEncAac, 0, 'A'));
    EXPECT_EQ(0, ts.GetPacketNum());
    // 0xF1 marks MPEG-4, and the length field, 1 * 8 + (0x3F >> 5) = 9, matches the 9 bytes
    // passed.
    Bytes adts = FormatTest::fromHex("FF F1 50 80 01 3F FC 01 02");
    EXPECT_EQ(0, ts.PutFrame(adts.data(), 9, rtpEncAac, 0, 'A'));
    EXPECT_EQ(-1, ts.PutFrame(nullptr, 9, rtpEncH264, 0, 'P'));
    EXPECT_EQ(-1, ts.PutFrame(adts.data(), 0, rtpEncH264, 0, 'P'));
    // A second configuration replaces the first instead of adding streams.
    ASSERT_EQ(0, ts.setTsParam(muxKindH264, muxKindAac, 1));
    EXPECT_EQ(2u, ts.muxInfo().programs[0].streamCount);
}

// The key frame at 13 gets tables of its own without restarting the count: the next ones come at
// 20, not at 23.
TEST(Frame2Ts, TablesEveryTenthFrameAndOnH264KeyFrames)
{
    CFrame2Ts ts;
    ASSERT_EQ(0, ts.setTsParam(muxKindH264, muxKindAac, 1));
    Bytes frame(300, 0x11);
    std::vector<int> withTables;
    for (int i = 0; i < 25; ++i) {
        int type = i == 13 ? 'I' : 'P';
        ASSERT_EQ(0, ts.PutFrame(frame.data(), 300, rtpEncH264, static_cast<std::uint64_t>(i) * 40, type));
        Bytes out;
        drain(ts, &out);
        if (startsWithTables(out))
            withTables.push_back(i);
    }
    EXPECT_EQ((std::vector<int>{0, 10, 13, 20}), withTables);
}

// A video kind of -1 means no video, so audio takes stream 0, PID 0x100 and the clock reference.
// Tables come first in the output, so its last 188 bytes are always an audio packet.
TEST(Frame2Ts, AudioOnlyIsTheFirstStream)
{
    CFrame2Ts ts;
    ASSERT_EQ(0, ts.setTsParam(-1, muxKindAac, 1));
    Bytes adts = FormatTest::fromHex("FF F1 50 80 01 3F FC 01 02");
    std::vector<int> withTables;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(0, ts.PutFrame(adts.data(), 9, rtpEncAac, static_cast<std::uint64_t>(i) * 23, 'A'));
        Bytes out;
        drain(ts, &out);
        if (startsWithTables(out))
            withTables.push_back(i);
        const std::uint8_t* es = out.data() + out.size() - 188;
        EXPECT_EQ(0x100, (es[1] & 0x1F) << 8 | es[2]);
    }
    EXPECT_EQ((std::vector<int>{0, 10}), withTables);
    EXPECT_EQ(0, ts.muxInfo().programs[0].pcrStream);
}

TEST(Frame2Ts, LargeFramesGrowTheBuffer)
{
    CFrame2Ts ts;
    ASSERT_EQ(0, ts.setTsParam(muxKindH264, muxKindAac, 7));
    for (int type : {'I', 'P'}) {
        // The type's character code makes the sizes differ: 900073 bytes for 'I' and 900080 for
        // 'P', sent through the same converter one after the other.
        Bytes frame(900000 + static_cast<std::size_t>(type), 0x33);
        ASSERT_EQ(0, ts.PutFrame(frame.data(), static_cast<int>(frame.size()), rtpEncH264, 0, type));
        std::vector<std::uint32_t> lens = drain(ts);
        std::uint64_t total = std::accumulate(lens.begin(), lens.end(), std::uint64_t(0));
        EXPECT_GT(total, frame.size());
    }
}

TEST(Frame2Ps, DefaultsCutAFrameIntoSixPackets)
{
    CFrame2Ps ps;
    Bytes frame(20000, 0x44);
    ASSERT_EQ(0, ps.PutFrame(frame.data(), 20000, rtpEncH264, 1000, 'I'));
    EXPECT_EQ(6, ps.GetPacketNum());
    std::uint32_t total = ps.GetTotalLen();
    // Three header packets, then the frame in pieces of 8000, 8000 and 4000 bytes, each with 19
    // bytes of PES header.
    EXPECT_EQ(14u + 18 + 24 + 8019 + 8019 + 4019, total);
    EXPECT_EQ(14u, ps.GetPacketLen());
    // A buffer too small for the 14-byte packet gets nothing, and the packet stays current.
    Bytes tiny(4);
    EXPECT_EQ(0u, ps.GetPacket(tiny.data(), 4));
    ps.NextPacket();
    EXPECT_EQ(total - 14, ps.GetTotalLen());
    EXPECT_EQ((std::vector<std::uint32_t>{18, 24, 8019, 8019, 4019}), drain(ps));
    ps.NextPacket();  // past the end stays there
    EXPECT_EQ(0u, ps.GetPacketLen());
}

TEST(Frame2Ps, ParamsAndLargeFrames)
{
    CFrame2Ps ps;
    ASSERT_EQ(0, ps.setPsParam(muxKindH265, muxKindAac, 1000, 4000000));
    // The rate is held in units of 50 bytes per second: 4000000 / 8 / 50 + 1 = 10001.
    EXPECT_EQ(4000000u / 8 / 50 + 1, ps.muxInfo().programs[0].muxRate);
    // Far beyond the initial buffer and the parts it used to have room for.
    Bytes frame(1500000, 0x66);
    ASSERT_EQ(0, ps.PutFrame(frame.data(), static_cast<int>(frame.size()), rtpEncH265, 0, 'I'));
    EXPECT_EQ(3 + 1500, ps.GetPacketNum());
    Bytes out;
    drain(ps, &out);
    // Past the three header packets (56 bytes) and the start code prefix 00 00 01 lies the stream
    // id: 0xE0 for video, and 0xC1 for the audio frame below, which has the same headers before
    // it.
    EXPECT_EQ(0xE0, out[14 + 18 + 24 + 3]);
    Bytes audio(100, 1);
    ASSERT_EQ(0, ps.PutFrame(audio.data(), 100, rtpEncAac, 0, 'A'));
    // drain appends, so without this the offset below would still point into the video frame.
    out.clear();
    drain(ps, &out);
    EXPECT_EQ(0xC1, out[14 + 18 + 24 + 3]);
    EXPECT_EQ(-1, ps.PutFrame(nullptr, 100, rtpEncAac, 0, 'A'));
    EXPECT_EQ(0, ps.GetPacketNum());
}

} // namespace
