// Own frames, whole or truncated, through the own-frame transformats: the
// '$' framing both ways and the raw payload from caller-buffer frames (the
// exact length, so reads past it show), and the RTMP transformat from a
// packet frame typed by byte 0. The rest of the input is the frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streamapp/TransformatFactory.h"
#include "streamsvr/format/MediaFrame.h"

using namespace Orvane::StreamSvr;

namespace {

void run(int src, int dst, int index, const CMediaFrame& frame)
{
    ITransformat* t = Orvane::StreamApp::TransformatFactory::create(src, dst);
    if (!t)
        return;
    if (dst == packetRtmp) {
        TransformatParam p = {0, "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                 "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000\r\n"};
        t->setParameter(&p);
    }
    for (int round = 0; round < 2; ++round) {
        if (t->putPacket(index, frame) == 1) {
            CMediaFrame out;
            for (int guard = 0; guard < 4 && t->getPacket(index, out) == 0; ++guard) {
            }
        }
    }
    t->destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int kTypes[] = {'I', 'P', 'A', 'J', 1, 2, 'B', 'W'};
    const int index = data[0] >> 5;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (bytes.empty())
        bytes.reserve(1);

    CMediaFrame raw(0, CMediaFrame::memRaw);
    raw.setBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    run(packetOwnInterleaved, packetOwnFrames, index, raw);
    run(packetOwnFrames, packetOwnInterleaved, index, raw);
    run(packetOwnFrames, packetRawFrames, index, raw);

    CMediaFrame packet(static_cast<std::uint32_t>(bytes.size() ? bytes.size() : 1), CMediaFrame::memPacket);
    if (packet.valid() && packet.setBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == bytes.size()) {
        packet.setType(kTypes[data[0] & 7]);
        packet.setTimeStamp(static_cast<std::uint32_t>(data[0]) * 40, 0, 0);
        run(packetOwnFrames, packetRtmp, index, packet);
        run(packetOwnInterleaved, packetOwnFrames, index, packet);
    }
    return 0;
}
