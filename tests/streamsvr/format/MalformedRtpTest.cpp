// Broken and hostile RTP into the RTP stream decoder: a refused packet, an
// overflowing frame or a buffer of units from several streams never makes a
// frame that holds a NAL unit the sender did not send, and never makes
// frames without end.
#include <gtest/gtest.h>

#include "support/FuStreamSupport.h"
#include "support/ObjDriver.h"
#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/StreamDecRtp.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;
using LumaTest::Breakage;

namespace {

struct Decoder
{
    Decoder(int enc, std::uint8_t dropOnLoss)
    {
        d = CStreamParser::Create(streamRtp, streamRawFrame);
        RtpStreamParam p;
        std::memset(&p, 0, sizeof p);
        p.encodeType = enc;
        p.payloadType = 96;
        p.video.frameRate = 25;
        p.video.clockRate = 90000;
        p.audio.pairs[0] = {1, 2};
        p.dropOnLoss = dropOnLoss;
        d->SetParam(p);
    }
    ~Decoder() { delete d; }
    // Every frame the input gives, with a bound far above what one input
    // can hold: reaching it means frames without end.
    std::vector<Bytes> put(const Bytes& in)
    {
        std::vector<Bytes> out;
        if (d->Input(frameOf(in)) != 1000)
            return out;
        for (int n = 0; n < 64; ++n) {
            CMediaFrame f = d->Output();
            if (!f.valid())
                return out;
            out.push_back(bytesOf(f));
        }
        ADD_FAILURE() << "the decoder keeps making frames of one input";
        return out;
    }
    CStreamParser* d;
};

Bytes dollar(const Bytes& p)
{
    Bytes b = {'$', 0, static_cast<std::uint8_t>(p.size() >> 8), static_cast<std::uint8_t>(p.size())};
    b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Received
{
    int frames = 0;
    int foreign = 0;
    int inOrder = 0;  // frames that are the stream's next frame, whole
};

// Datagrams, one '$' unit per input, or '$' units three to an input.
enum class Form { Datagrams, Units, Joined };

Received decode(const LumaTest::FuStream& s, const std::vector<Bytes>& packets, bool h265, std::uint8_t dropOnLoss,
                Form form)
{
    Decoder dec(h265 ? rtpEncH265 : rtpEncH264, dropOnLoss);
    Received r;
    auto take = [&](const Bytes& in) {
        for (const Bytes& f : dec.put(in)) {
            if (LumaTest::isFrame(s, static_cast<std::size_t>(r.inOrder), f.data(), f.size()))
                ++r.inOrder;
            ++r.frames;
            r.foreign += LumaTest::foreignUnits(s, f.data(), f.size());
        }
    };
    Bytes joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (form == Form::Datagrams) {
            take(packets[i]);
            continue;
        }
        Bytes unit = dollar(packets[i]);
        if (form == Form::Units) {
            take(unit);
            continue;
        }
        joined.insert(joined.end(), unit.begin(), unit.end());
        if (i % 3 == 2 || i + 1 == packets.size()) {
            take(joined);
            joined.clear();
        }
    }
    return r;
}

Received decode(const LumaTest::FuStream& s, const std::vector<Bytes>& packets, bool h265, std::uint8_t dropOnLoss,
                bool interleaved)
{
    return decode(s, packets, h265, dropOnLoss, interleaved ? Form::Units : Form::Datagrams);
}

} // namespace

TEST(MalformedRtp, RefusedPacketInAFragmentRunSplicesNothing)
{
    for (bool h265 : {false, true}) {
        LumaTest::FuStreamShape shape;
        shape.h265 = h265;
        LumaTest::FuStream s = LumaTest::makeFuStream(shape);
        Received clean = decode(s, s.packets, h265, 1, false);
        ASSERT_EQ(shape.frames, clean.frames);
        ASSERT_EQ(0, clean.foreign);
    }
    LumaTest::forEachBreakage([](const LumaTest::FuStreamShape& shape, const LumaTest::FuStream& s, Breakage kind,
                                 const std::vector<Bytes>& broken) {
        // Dropping on loss is what the transformats ask for; without it the
        // frame is kept but the piece without its start is not.
        for (std::uint8_t dropOnLoss : {1, 0}) {
            for (bool interleaved : {false, true}) {
                SCOPED_TRACE(std::string(shape.h265 ? "H.265 " : "H.264 ") + LumaTest::breakageName(kind) +
                             (dropOnLoss ? ", drop on loss" : ", keep on loss") +
                             (interleaved ? ", '$' units" : ", datagrams"));
                Received r = decode(s, broken, shape.h265, dropOnLoss, interleaved);
                EXPECT_EQ(0, r.foreign);
                // Frames 2, 7, 12, 17 and 22 lose the start of their long
                // slice: those and the frame after each at most.
                EXPECT_GE(r.frames, shape.frames - 10);
            }
        }
    });
}

TEST(MalformedRtp, FrameBeyondThePacketLimitSplicesNothing)
{
    for (bool h265 : {false, true}) {
        SCOPED_TRACE(h265 ? "H.265" : "H.264");
        LumaTest::FuStreamShape shape = LumaTest::pastLimitShape(h265);
        LumaTest::FuStream s = LumaTest::makeFuStream(shape);
        Received r;
        std::string log = LumaTest::captureStderr([&] { r = decode(s, s.packets, h265, 1, false); });
        EXPECT_NE(std::string::npos, log.find("frame packet count exceed 2048! clean to go ahead."));
        EXPECT_EQ(0, r.foreign);
        // Every other frame arrives; of the big one only what follows the
        // cut unit may.
        EXPECT_GE(r.frames, shape.frames - 1);
    }
}

TEST(MalformedRtp, UnitsOfSeveralFramesInOneBufferGiveOneFrameEach)
{
    auto unit = [](std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc, bool marker, std::uint8_t fill) {
        Bytes p = LumaTest::rtpHeader(seq, ts, marker, 96, ssrc);
        Bytes slice = {0x41, 0xE0};
        slice.insert(slice.end(), 20, fill);
        p.insert(p.end(), slice.begin(), slice.end());
        return dollar(p);
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes buffer;
        std::size_t frames;  // given out by this buffer alone
    } cases[] = {
        // Each unit opens a new frame by its time stamp: the first two close
        // one frame each, the last waits for its end.
        {"three streams", join({unit(1, 100, 0xA, false, 1), unit(9, 200, 0xB, false, 2), unit(5, 300, 0xC, false, 3)}), 2},
        {"five streams",
         join({unit(1, 100, 0xA, false, 1), unit(9, 200, 0xB, false, 2), unit(5, 300, 0xC, false, 3),
               unit(7, 400, 0xD, false, 4), unit(3, 500, 0xE, false, 5)}),
         4},
        // A unit that ends its frame by the marker: the units behind it are
        // still read.
        {"marked units", join({unit(1, 100, 0xA, true, 1), unit(2, 200, 0xA, true, 2), unit(3, 300, 0xA, true, 3)}), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder dec(rtpEncH264, 1);
        std::vector<Bytes> frames = dec.put(c.buffer);
        ASSERT_EQ(c.frames, frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(Bytes(20, static_cast<std::uint8_t>(i + 1)), Bytes(frames[i].end() - 20, frames[i].end())) << i;
    }
}

TEST(MalformedRtp, StrayPacketsBetweenGoodOnesCostNoFrame)
{
    const char* forms[] = {"datagrams", "'$' units", "'$' units three to a buffer"};
    for (bool h265 : {false, true}) {
        LumaTest::FuStreamShape shape;
        shape.h265 = h265;
        LumaTest::FuStream s = LumaTest::makeFuStream(shape);
        for (LumaTest::Stray kind : LumaTest::allStrays()) {
            for (std::uint8_t dropOnLoss : {1, 0}) {
                for (Form form : {Form::Datagrams, Form::Units, Form::Joined}) {
                    SCOPED_TRACE(std::string(h265 ? "H.265 " : "H.264 ") + LumaTest::strayName(kind) +
                                 (dropOnLoss ? ", drop on loss, " : ", keep on loss, ") + forms[static_cast<int>(form)]);
                    // Every 15th packet is followed by a stray; a '$' unit of noise fills its 16-bit length.
                    std::vector<Bytes> packets =
                        LumaTest::withStrays(s, kind, 15, form == Form::Datagrams ? 1400 : 65535);
                    Received r = decode(s, packets, h265, dropOnLoss, form);
                    EXPECT_EQ(shape.frames, r.frames);
                    EXPECT_EQ(shape.frames, r.inOrder);
                    EXPECT_EQ(0, r.foreign);
                }
            }
        }
    }
}

// A frame all of whose packets arrived is delivered, whatever was lost
// around it; one that lost a packet is not (drop on loss).
TEST(MalformedRtp, AtThirtyPercentLossEveryWholeFrameArrives)
{
    for (bool h265 : {false, true}) {
        LumaTest::FuStreamShape shape;
        shape.h265 = h265;
        shape.frames = 200;
        shape.fragments = 2;  // four packets a frame: about one in four arrives whole
        LumaTest::FuStream s = LumaTest::makeFuStream(shape);
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(h265 ? "H.265" : "H.264") + " seed " + std::to_string(seed));
            std::vector<bool> whole;
            std::vector<Bytes> packets = LumaTest::withLoss(s, 30, seed, whole);
            std::vector<std::size_t> want;
            for (std::size_t f = 0; f < whole.size(); ++f)
                if (whole[f])
                    want.push_back(f);
            ASSERT_GT(want.size(), 10u);
            Decoder dec(h265 ? rtpEncH265 : rtpEncH264, 1);
            std::vector<Bytes> got;
            for (const Bytes& p : packets)
                for (const Bytes& f : dec.put(p))
                    got.push_back(f);
            ASSERT_EQ(want.size(), got.size());
            for (std::size_t k = 0; k < got.size(); ++k)
                EXPECT_TRUE(LumaTest::isFrame(s, want[k], got[k].data(), got[k].size())) << "frame " << want[k];
        }
    }
}
