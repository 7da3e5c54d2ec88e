// Received RTP through the data sink with loss statistics on: the first byte
// picks the packet form ('$'-prefixed or plain) and the track, the rest is a
// list of packets, each behind a 16-bit big-endian length. Own frames and the
// packets themselves go to two procedures.
//
// With bit 7 of the first byte set (always in the data_sink_property build)
// the input's bytes become packets that are no packets of the stream (not
// RTP version 2, too short, a header part past the end, another payload type
// and source), put between the packets of a valid H.264 or H.265 stream the
// harness makes itself: every frame of that stream must come out once, whole
// and in order, and no loss may be counted.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/FuStreamSupport.h"
#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/DataSink.h"

using namespace Orvane::StreamSvr;

namespace {

const char kSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=fuzz\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=1\r\n";

struct Sink
{
    std::uint64_t bytes = 0;
    std::size_t calls = 0;
    std::size_t bound = 0;
    void onFrame(int, CMediaFrame& f)
    {
        // More frames of one packet than it can end is a loop, which would
        // otherwise hold the sink's lock for ever.
        if (++calls > bound)
            __builtin_trap();
        // Read every byte handed out.
        const std::uint8_t* p = f.getBuffer();
        for (std::uint32_t i = 0; p && i < f.size(); ++i)
            bytes += p[i];
    }
};

typedef std::vector<std::uint8_t> Bytes;

const std::uint8_t kPt = 96;
const std::uint32_t kSsrc = 0x5EED1234;
const int kFrames = 8;

std::string propertySdp(bool h265)
{
    return std::string("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=fuzz\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 ") +
           (h265 ? "H265" : "H264") + "/90000\r\na=control:trackID=0\r\n";
}

// Recognisable units (no zero byte, so no start code inside): per frame a
// single unit, one in three fragments and a marked single unit.
LumaTest::FuStream makeStream(bool h265)
{
    LumaTest::FuStreamShape shape;
    shape.h265 = h265;
    shape.frames = kFrames;
    shape.fragment = 40;
    shape.fragments = 3;
    shape.payloadType = kPt;
    shape.ssrc = kSsrc;
    return LumaTest::makeFuStream(shape);
}

// The input's next piece made into a packet that is none of the stream's.
Bytes strayOf(const std::uint8_t*& m, const std::uint8_t* end)
{
    if (end - m < 3) {
        m = end;
        return Bytes{0x80};
    }
    int kind = m[0] % 6;
    std::size_t len = getBe16(m + 1) % 1500;
    m += 3;
    std::size_t have = std::min<std::size_t>(len, static_cast<std::size_t>(end - m));
    Bytes b(m, m + have);
    m += have;
    b.resize(len, 0x5A);
    switch (kind) {
    case 0:  // not version 2; never '$', which would read as an interleave prefix
        if (b.empty())
            b.push_back(0);
        b[0] = static_cast<std::uint8_t>(b[0] & 0x3F) | static_cast<std::uint8_t>((b[0] % 3 == 2 ? 3 : b[0] % 3) << 6);
        if (b[0] == '$')
            b[0] = 0;
        break;
    case 1:  // 12 bytes or fewer
        b.resize(len % 13);
        break;
    case 2:  // CSRCs past the end
        b.resize(12 + len % 60, 0x5A);
        b[0] = static_cast<std::uint8_t>(0x80 | (b[0] & 0x30) | 0x0F);
        break;
    case 3:  // an extension past the end
        b.resize(16 + len % 1000, 0x5A);
        b[0] = static_cast<std::uint8_t>(0x90 | (b[0] & 0x2F));
        if (12 + 4 * (b[0] & 0x0F) + 4 > static_cast<int>(b.size()))
            b.resize(12 + 4 * (b[0] & 0x0F) + 4, 0x5A);
        b[12 + 4 * (b[0] & 0x0F) + 2] = 0xFF;
        break;
    case 4:  // padding past the end
        b.resize(13 + len % 200, 0x5A);
        b[0] = static_cast<std::uint8_t>(0xA0 | (b[0] & 0x0F));
        b.back() = 0xFF;
        break;
    default:  // well formed, of another payload type and source
        b.resize(13 + len, 0x5A);
        b[0] = static_cast<std::uint8_t>(0x80 | (b[0] & 0x3F));
        if ((b[1] & 0x7F) == kPt)
            b[1] ^= 1;
        if (getBe32(b.data() + 8) == kSsrc)
            b[8] ^= 0x80;
        break;
    }
    return b;
}

struct Frames
{
    std::vector<Bytes> raw;
    int own = 0;
    void onRaw(int, CMediaFrame& f) { raw.emplace_back(f.getBuffer(), f.getBuffer() + f.size()); }
    void onOwn(int, CMediaFrame&) { ++own; }
};

CMediaFrame frameOf(const Bytes& bytes, bool interleaved)
{
    Bytes b;
    if (interleaved) {
        b = {'$', 0, static_cast<std::uint8_t>(bytes.size() >> 8), static_cast<std::uint8_t>(bytes.size())};
    }
    b.insert(b.end(), bytes.begin(), bytes.end());
    CMediaFrame f(static_cast<std::uint32_t>(b.size() ? b.size() : 1), 0);
    f.resize(static_cast<std::uint32_t>(b.size()));
    if (!b.empty())
        std::memcpy(f.getBuffer(), b.data(), b.size());
    return f;
}

int property(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    bool interleaved = data[0] & 1;
    bool h265 = (data[0] & 2) != 0;
    std::size_t period = 1 + data[1] % 16;
    LumaTest::FuStream s = makeStream(h265);
    Frames got;
    CDataSink* sink = CDataSink::create();
    sink->attach(packetRawFrames, CDataSink::PacketProc(&Frames::onRaw, &got));
    sink->attach(packetOwnFrames, CDataSink::PacketProc(&Frames::onOwn, &got));
    MediaParameter param;
    param.type = 1;
    param.text = propertySdp(h265);
    if (sink->init(packetRtp, param, CDataSink::TransformatCreateProc(), true) != 0)
        __builtin_trap();
    const std::uint8_t* m = data + 2;
    const std::uint8_t* end = data + size;
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        CMediaFrame good = frameOf(s.packets[i], interleaved);
        sink->putPacket(0, good);
        if ((i + 1) % period != 0 || i + 1 == s.packets.size())
            continue;
        // One stray per period, or a run of three.
        for (int k = (data[0] & 4) ? 3 : 1; k > 0 && m < end; --k) {
            CMediaFrame stray = frameOf(strayOf(m, end), interleaved);
            sink->putPacket(0, stray);
        }
    }
    if (got.raw.size() != s.frameUnits.size() || got.own != kFrames)
        __builtin_trap();
    for (std::size_t k = 0; k < got.raw.size(); ++k)
        if (!LumaTest::isFrame(s, k, got.raw[k].data(), got.raw[k].size()))
            __builtin_trap();
    MediaTrackInfo info;
    if (sink->getTrackInfo(0, &info) != 0 || info.lostTotal != 0)
        __builtin_trap();
    sink->destroy();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    initStreamSvrParseCreaterComponent();
#ifdef LUMA_FUZZ_PROPERTY_ONLY
    return property(data, size);
#endif
    if (data[0] & 0x80)
        return property(data, size);
    Sink got;
    CDataSink* sink = CDataSink::create();
    sink->attach(packetOwnFrames, CDataSink::PacketProc(&Sink::onFrame, &got));
    sink->attach(packetRtp, CDataSink::PacketProc(&Sink::onFrame, &got));
    MediaParameter param;
    param.type = 1;
    param.text = kSdp;
    if (sink->init(packetRtp, param, CDataSink::TransformatCreateProc(), true) != 0)
        __builtin_trap();
    bool interleaved = data[0] & 1;
    int track = (data[0] >> 1) & 1;
    for (size_t off = 1; off + 2 <= size;) {
        size_t len = (static_cast<size_t>(data[off]) << 8) | data[off + 1];
        off += 2;
        if (len > size - off)
            len = size - off;
        // Frames of exactly the packet's size, so a read past it is seen.
        std::vector<std::uint8_t> bytes;
        if (interleaved) {
            std::uint8_t head[4] = {'$', static_cast<std::uint8_t>(track * 2), static_cast<std::uint8_t>(len >> 8),
                                    static_cast<std::uint8_t>(len)};
            bytes.assign(head, head + 4);
        }
        bytes.insert(bytes.end(), data + off, data + off + len);
        off += len;
        CMediaFrame f(static_cast<std::uint32_t>(bytes.size() ? bytes.size() : 1), 0);
        f.resize(static_cast<std::uint32_t>(bytes.size()));
        if (!bytes.empty())
            std::memcpy(f.getBuffer(), bytes.data(), bytes.size());
        got.calls = 0;
        got.bound = 2 * 2048 + 2 * bytes.size() + 4;
        sink->putPacket(track, f);
    }
    MediaTrackInfo info;
    if (sink->getTrackInfo(track, &info) != 0 || info.lostSinceLastRead > info.lostTotal)
        __builtin_trap();
    sink->destroy();
    return 0;
}
