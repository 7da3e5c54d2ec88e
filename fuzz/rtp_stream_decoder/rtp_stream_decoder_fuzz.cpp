// '$'-interleaved input into the RTP stream decoder: the first byte picks
// the encode type and destination, then each record is one input of a
// 16-bit length and its bytes (often several '$' units). Own frames that
// come out must be whole, and the frames of one input must come to an end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/StreamDecRtp.h"

using namespace Orvane::StreamSvr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 262144)
        return 0;
    static const int kEnc[8] = {rtpEncH264, rtpEncH265, rtpEncMp2t, rtpEncG711, rtpEncAac, rtpEncOwnVideo,
                                rtpEncMpeg4, rtpEncJpeg};
    static const int kDst[3] = {streamPrivateFrame, streamRawFrame, streamRtp};
    int dst = kDst[(data[0] >> 3) % 3];
    CStreamParser* dec = CStreamParser::Create(streamRtp, dst);
    if (!dec)
        std::abort();
    RtpStreamParam p;
    std::memset(&p, 0, sizeof p);
    p.encodeType = kEnc[data[0] & 7];
    p.payloadType = 96;
    p.ownEncodeType = 2;
    p.video.frameRate = 25;
    p.video.clockRate = 90000;
    p.audio.audio_total_num = 1;
    p.audio.pairs[0] = {1, static_cast<std::uint8_t>(data[1] & 15)};
    p.audio.audio_channel = data[1] >> 4;
    p.dropOnLoss = data[1] & 1;
    dec->SetParam(p);
    size_t off = 2;
    while (off + 2 <= size) {
        size_t len = getBe16(data + off);
        off += 2;
        if (len > size - off)
            len = size - off;
        CMediaFrame in(static_cast<std::uint32_t>(len ? len : 1), 0);
        in.resize(static_cast<std::uint32_t>(len));
        if (len)
            std::memcpy(in.getBuffer(), data + off, len);
        off += len;
        if (dec->Input(in) != 1000)
            continue;
        // One input ends at most its stored packets' frame and one frame per
        // unit it holds (each unit 5 bytes at least): more is a loop.
        const size_t bound = CStreamDecRtp::maxPackets + 2 * len + 2;
        for (size_t n = 0;; ++n) {
            if (n > bound)
                std::abort();
            CMediaFrame out = dec->Output();
            if (!out.valid())
                break;
            if (dst == streamPrivateFrame && p.encodeType != rtpEncOwnVideo) {
                const std::uint8_t* b = out.getBuffer();
                if (out.size() < 32 || std::memcmp(b, "OVAV", 4) != 0 || getLe32(b + 12) != out.size() ||
                    std::memcmp(b + out.size() - 8, "ovav", 4) != 0)
                    std::abort();
            }
        }
    }
    ParserStatisInfo st;
    dec->GetStatis(st);
    delete dec;
    return 0;
}
