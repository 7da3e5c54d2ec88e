// TS path: 188-byte packets; the first byte of the input sets how often the
// caller's last flag is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streamsvr/format/Ts2Frame.h"

using namespace Orvane::StreamSvr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned lastEvery = data[0];
    CTs2Frame ts;
    std::vector<uint8_t> frame;
    unsigned n = 0;
    for (size_t off = 1; off < size; off += 188, ++n) {
        size_t len = size - off < 188 ? size - off : 188;
        std::vector<uint8_t> packet(data + off, data + off + len);  // exact size: overreads show
        int last = lastEvery && n % lastEvery == 0 ? 1 : 0;
        int r = ts.PutPacket(packet.data(), static_cast<int>(len), last);
        for (int guard = 0; (r == 1 || r == 2) && guard < 4; ++guard) {
            int fl = ts.GetFrameLength();
            frame.resize(fl > 0 ? static_cast<size_t>(fl) : 1);
            uint8_t loss;
            ts.GetFrame(frame.data(), fl, &loss);
            ts.GetFrameType();
            ts.Reset();
            r = r == 2 ? ts.PutPacket(packet.data(), static_cast<int>(len), last) : 0;
        }
    }
    return 0;
}
