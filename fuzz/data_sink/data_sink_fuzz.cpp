// Received RTP through the data sink with loss statistics on: the first byte
// picks the packet form ('$'-prefixed or plain) and the track, the rest is a
// list of packets, each behind a 16-bit big-endian length. Own frames and the
// packets themselves go to two procedures.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    initStreamSvrParseCreaterComponent();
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
