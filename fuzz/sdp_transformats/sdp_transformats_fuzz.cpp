// The transformats a session configures from the device's SDP: the
// receiving road (RTP, or RTP carrying own frames, into own or raw frames)
// and the own-frame road into RTP, RTP with whole own frames or TS over
// RTP. The SDP configures them; then packets go in, frames come out, and
// the track descriptions are read back.
//
// Input: byte 0 picks the road, byte 1 the role (bit 0) and the track the
// packets go to (bits 1-3); then the SDP up to "\n--next--\n", then
// packets, each behind a 16-bit big-endian length, copied to buffers of
// their exact size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/TransformatOV.h"
#include "streamsvr/format/TransformatRtpRaw.h"

using namespace Orvane::StreamSvr;

namespace {

CTransformat* make(int road)
{
    switch (road) {
    case 0: return new CTransformatRtpRaw(packetOwnFrames, packetRtp);
    case 1: return new CTransformatRtpRaw(packetRawFrames, packetRtp);
    case 2: return new CTransformatRtpRaw(packetOwnFrames, packetRtpOwnFrames);
    case 3: return new CTransformatOV(packetRtp);
    case 4: return new CTransformatOV(packetRtpOwnFrames);
    case 5: return new CTransformatOV(packetTsOverRtp);
    default: return new CTransformatOVInterleave(packetRtp);
    }
}

volatile unsigned g_sum;
// Every byte of a frame that comes out is read, so a wrong length shows.
void touch(const CMediaFrame& frame)
{
    const std::uint8_t* b = frame.getBuffer();
    for (std::uint32_t i = 0; b && i < frame.size(); ++i)
        g_sum += b[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 262144)
        return 0;
    const int road = data[0] % 7;
    const int index = (data[1] >> 1) & 7;
    std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    static const std::string kNext = "\n--next--\n";
    size_t split = rest.find(kNext);
    std::string sdp = rest.substr(0, split);
    size_t off = split == std::string::npos ? rest.size() : split + kNext.size();

    CTransformat* t = make(road);
    TransformatParam param;
    param.role = data[1] & 1;
    param.sdp = sdp.c_str();
    t->setParameter(&param);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rest.data());
    for (int n = 0; off + 2 <= rest.size() && n < 256; ++n) {
        size_t len = getBe16(p + off);
        off += 2;
        if (len > rest.size() - off)
            len = rest.size() - off;
        CMediaFrame in(static_cast<std::uint32_t>(len ? len : 1), 0);
        in.resize(static_cast<std::uint32_t>(len));
        if (len)
            std::memcpy(in.getBuffer(), p + off, len);
        off += len;
        if (t->putPacket(index, in) != 1)
            continue;
        CMediaFrame out;
        for (int k = 0; k < 256 && t->getPacket(index, out) == 0; ++k)
            touch(out);
    }
    for (int i = 0; i < CTransformat::maxTracks; ++i) {
        MediaTrackInfo info;
        t->getTrackInfo(i, info);
    }
    t->restorePackState(index);
    t->destroy();
    return 0;
}
