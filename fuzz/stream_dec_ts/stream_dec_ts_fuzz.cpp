// The stream decoder around the TS demuxer: 188-byte transport packets in,
// own or raw frames out (byte 0 picks which). Own frames that come out must
// be whole: header, length and trailer agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/StreamDec.h"

using namespace Orvane::StreamSvr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 188 * 1024)
        return 0;
    const int dst = (data[0] & 1) ? streamRawFrame : streamPrivateFrame;
    CStreamDec* dec = CStreamDec::Create(streamTs, dst);
    if (!dec)
        std::abort();
    for (size_t off = 1; off < size; off += 188) {
        size_t len = size - off < 188 ? size - off : 188;
        CMediaFrame in(static_cast<std::uint32_t>(len), 0);
        in.resize(static_cast<std::uint32_t>(len));
        std::memcpy(in.getBuffer(), data + off, len);
        if (dec->Input(in) != parserOutputReady)
            continue;
        for (int n = 0; n < 64; ++n) {
            CMediaFrame out = dec->Output();
            if (!out.valid())
                break;
            const std::uint8_t* b = out.getBuffer();
            if (dst == streamPrivateFrame &&
                (out.size() < 32 || std::memcmp(b, "OVAV", 4) != 0 || getLe32(b + 12) != out.size() ||
                 std::memcmp(b + out.size() - 8, "ovav", 4) != 0))
                std::abort();
        }
        if ((data[0] & 2) && off % (188 * 16) == 1)
            dec->Reset();
    }
    delete dec;
    return 0;
}
