// RTP decode path: the first byte picks the encode type and the loss
// switches, the rest is a list of packets, each behind a 16-bit big-endian
// length. Frames are read the way the stream decoder reads them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streamsvr/format/Rtp2Frame.h"

using namespace Orvane::StreamSvr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int types[] = {rtpEncH264, rtpEncH265, rtpEncMp2t, rtpEncH264Svc, rtpEncMpeg4, rtpEncAac, 10};
    const int encType = types[(data[0] & 0x0F) % (sizeof types / sizeof types[0])];
    std::vector<std::vector<uint8_t>> packets;
    for (size_t off = 1; off + 2 <= size;) {
        size_t len = (static_cast<size_t>(data[off]) << 8) | data[off + 1];
        off += 2;
        if (len > size - off)
            len = size - off;
        packets.emplace_back(data + off, data + off + len);
        off += len;
    }
    CRtp2Frame rtp;
    uint8_t pt = packets.empty() || packets[0].size() < 2 ? 96 : packets[0][1] & 0x7F;
    rtp.setParam(encType, pt, 8000, 1, 90000);
    rtp.setDropOnLoss(data[0] & 0x10 ? 1 : 0);
    rtp.setLossMarking(data[0] & 0x20 ? 1 : 0);
    std::vector<uint8_t> frame;
    auto take = [&]() {
        int n = rtp.GetFrameLength();
        if (n < 0 || n > (1 << 24))
            __builtin_trap();
        frame.resize(static_cast<size_t>(n) + 1);
        uint8_t mark = 0;
        rtp.GetFrame(frame.data(), n, &mark);
        rtp.GetWidth();
        rtp.GetFrameType();
        rtp.Reset();
    };
    for (const auto& p : packets) {
        int r = data[0] & 0x40 ? rtp.PutSinglePacket(p.data(), static_cast<int>(p.size()))
                               : rtp.PutPacket(p.data(), static_cast<int>(p.size()));
        for (int guard = 0; r == 2 && guard < 64; ++guard) {
            take();
            r = rtp.PutPacket(p.data(), static_cast<int>(p.size()));
        }
        if (r == 1)
            take();
    }
    return 0;
}
