// Packetisers and muxers: byte 0 picks the encode type, byte 1 the frame
// type, byte 2 the private-extension switch; the rest is one frame. Every
// packet is drained into a buffer of exactly the length the converter
// reports, so a writer that goes past its own figure is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streamsvr/format/Frame2Ps.h"
#include "streamsvr/format/Frame2Rtp.h"
#include "streamsvr/format/Frame2Ts.h"

using namespace Orvane::StreamSvr;

namespace {

void drain(IFrame2Packet& c, std::uint32_t limit)
{
    std::uint32_t total = c.GetTotalLen();
    std::uint32_t sum = 0;
    for (int i = 0, n = c.GetPacketNum(); i < n; ++i) {
        std::uint32_t len = c.GetPacketLen();
        if (len == 0 || len > limit)
            __builtin_trap();
        std::vector<std::uint8_t> b(len);
        if (c.GetPacket(b.data(), len) != len)
            __builtin_trap();
        sum += len;
        c.NextPacket();
    }
    if (sum != total)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const int frameTypes[] = {'I', 'P', 'A', 'J', 'B', 'M', 1, 2};
    const int encType = data[0] % 20;
    const int frameType = frameTypes[data[1] % 8];
    const std::uint8_t* frame = data + 3;
    const int length = static_cast<int>(size - 3);

    CFrame2Rtp rtp;
    rtp.setRtpParam(0x1234, 96, static_cast<std::uint16_t>(data[1] << 8), 0, data[2] & 1 ? 44100 : 90000);
    if (data[2] & 2) {
        std::uint8_t ext[16] = {0xAB, 0xAC, 0, 3};
        rtp.setExtension(1, ext, sizeof ext);
    }
    // The L16 cutter swaps in place: give it a copy like the converter does.
    std::vector<std::uint8_t> copy(frame, frame + length);
    for (int round = 0; round < 2; ++round) {
        if (rtp.PutFrame(copy.data(), length, encType, 40 * round, frameType) == 0)
            drain(rtp, 12 + 20 + 1024 + 1440 + static_cast<std::uint32_t>(length));  // an MPEG-4 header payload has no bound
    }

    CFrame2Ts ts;
    ts.setTsParam(data[2] & 4 ? -1 : muxKindH264, muxKindAac, 1 + data[1] % 9);
    if (ts.PutFrame(frame, length, encType, 7, frameType) == 0)
        drain(ts, 9 * 188);

    CFrame2Ps ps;
    ps.setPsParam(muxKindH265, muxKindAac, static_cast<std::uint32_t>(data[1]) * 300, 1000000);
    if (ps.PutFrame(frame, length, encType, 7, frameType) == 0)
        drain(ps, 65000 + 19);
    return 0;
}
