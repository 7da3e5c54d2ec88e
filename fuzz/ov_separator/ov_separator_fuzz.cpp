// Own-framing separator driven the way the TCP transport drives it. Input:
// byte 0 the chunk-size seed, byte 1 whether the separator takes over the
// record of an RTSP separator that cut the first bytes, then the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "streamsvr/session/OVSeparator.h"
#include "streamsvr/session/RtspSeparator.h"

using namespace Orvane::StreamSvr;

namespace {

volatile std::uint8_t g_sink;

// Returns false when the connection fails.
bool drive(IStreamSeparator& sep, const uint8_t* data, std::size_t size, std::size_t& off, std::size_t until,
           std::uint32_t& seed)
{
    while (off < until) {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = 1 + (seed >> 16) % 5000;
        if (chunk > until - off)
            chunk = until - off;
        while (chunk > 0) {
            int len = 0;
            std::uint8_t* at = sep.GetBuffer(&len);
            if (!at || len < 1)
                return false;
            std::size_t k = chunk < static_cast<std::size_t>(len) ? chunk : static_cast<std::size_t>(len);
            std::memcpy(at, data + off, k);
            off += k;
            chunk -= k;
            if (sep.separate(static_cast<int>(k)) < 0)
                return false;
            int num = 0;
            SeparatedPacket* p = sep.getPackets(&num);
            for (int i = 0; i < num; ++i) {
                const std::uint8_t* b = p[i].frame.getBuffer();
                std::uint32_t n = p[i].frame.size();
                if (b && n)
                    g_sink = b[0] ^ b[n - 1];
            }
        }
    }
    (void)size;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::uint32_t seed = data[0] | 1u;
    bool handover = data[1] & 1;
    std::size_t split = static_cast<std::size_t>(data[1] >> 1) * 64;
    data += 2;
    size -= 2;
    std::size_t off = 0;
    std::unique_ptr<IStreamSeparator> sep;
    if (handover) {
        // The RTSP separator cuts the first bytes (the DESCRIBE answer), then
        // the own-framing one takes its record.
        sep.reset(new CRtspSeparator);
        if (!drive(*sep, data, size, off, split < size ? split : size, seed))
            return 0;
        IStreamSeparator::StatusPtr st;
        sep->getStatus(st);
        std::unique_ptr<IStreamSeparator> ov(new COVSeparator);
        ov->setStatus(st);
        sep.swap(ov);
    } else {
        sep.reset(new COVSeparator);
    }
    drive(*sep, data, size, off, size, seed);
    return 0;
}
