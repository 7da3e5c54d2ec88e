// MPEG-4, JPEG, AAC, MPEG audio, Vorbis, private and plain depacketisers on
// hostile packets: byte 0 picks the depacketiser, byte 1 the JPEG extension
// length kept as prefix of the first node; then packets, each behind a
// 16-bit big-endian length. The rebuilt frame is copied out in full.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streamsvr/format/stmp/RtpDepackOther.h"

using namespace Orvane::StreamSvr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::vector<std::vector<uint8_t>> packets;
    for (size_t off = 2; off + 2 <= size && packets.size() < 64;) {
        size_t len = (static_cast<size_t>(data[off]) << 8) | data[off + 1];
        off += 2;
        if (len > size - off)
            len = size - off;
        packets.emplace_back(data + off, data + off + len);
        off += len;
    }
    if (packets.empty())
        return 0;

    StmpRtpNode first;
    std::memset(&first, 0, sizeof first);
    StmpRtpNode* n = &first;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i > 0) {
            if (!n->next && orvane_stmp_RtpNodeAlloc(n) != 0)
                break;
            n = n->next;
        }
        n->payload = packets[i].data();
        n->payloadLen = static_cast<int>(packets[i].size());
    }
    int count = static_cast<int>(packets.size());
    size_t ext = data[1] % 32;
    if (ext > 0 && ext <= packets[0].size()) {  // an empty first packet has no data() to copy from
        std::memcpy(first.prefix, packets[0].data(), ext);
        first.prefixLen = static_cast<int>(ext);
    }

    static RtpFrameContext ctx;  // carries stored tables across inputs, as a stream would
    StmpMpaInfo mpa = {0, 0, 0};
    StmpVorbisHeader vorbis;
    std::memset(&vorbis, 0, sizeof vorbis);
    std::uint8_t sub = 0;
    int r = 0;
    switch (data[0] % 9) {
    case 0:
        r = orvane_stmp_RtpMakeMpeg4(&first, count, &ctx);
        break;
    case 1:
        r = orvane_stmp_RtpMakeJpeg(&first, count, &ctx);
        break;
    case 2:
        r = orvane_stmp_RtpMakeAac(&first, count, 44100, data[1] & 7);
        break;
    case 3:
        r = orvane_stmp_RtpMakeMpa(&first, count, &mpa);
        break;
    case 4:
        r = orvane_stmp_RtpMakeVorbis(&first, count, &vorbis);
        break;
    case 5:
        r = orvane_stmp_RtpMakePrivate(&first, count, &sub);
        break;
    case 6:
        r = orvane_stmp_RtpMakeRaw(&first, count);
        break;
    case 7:
        r = orvane_stmp_VorbisAnalyse(packets[0].data(), static_cast<std::uint16_t>(packets[0].size()), &vorbis);
        break;
    default:
        r = orvane_stmp_RtpMakeJpeg(&first, count, &ctx);
        break;
    }
    if (r > 0 && data[0] % 9 != 7) {
        const StmpRtpNode* node = &first;
        for (int i = 0; i < count && node; ++i, node = node->next) {
            int len = orvane_stmp_RtpNodeLength(node);
            std::vector<uint8_t> out(static_cast<size_t>(len) + 1);
            if (orvane_stmp_RtpNodeCopy(node, out.data(), nullptr) != len)
                __builtin_trap();
        }
    }
    orvane_stmp_RtpNodeFree(&first);
    return 0;
}
