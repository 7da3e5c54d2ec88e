#ifndef ORVANE_STREAMSVR_FORMAT_STMP_RTPDEPACK_H
#define ORVANE_STREAMSVR_FORMAT_STMP_RTPDEPACK_H

#include <cstdint>

#include "streamsvr/format/stmp/RtpNode.h"

namespace Orvane {
namespace StreamSvr {

// MPEG audio information a depacketiser learns from the first frame header.
struct StmpMpaInfo
{
    std::uint8_t layer;     // 3 for Layer III
    std::uint8_t rateCode;  // own-format sample-rate code
    std::uint16_t channels;
};

// Vorbis header block put in front of the next frame.
struct StmpVorbisHeader
{
    std::uint32_t ident;  // 24-bit configuration identifier
    std::uint16_t length;
    std::uint8_t data[6146];
};

// Depacketisers: turn the count nodes from first into one elementary frame
// by filling each node's prefix, start area, pairs and tail; no payload byte
// is copied.
//
// H.264 (svc 1 for H264-SVC) and H.265 results: 1 picture frame (kind in
// ctx), 2 no picture and the last NAL unit was SEI, 3 no picture and the
// last NAL unit was a parameter set, 0 nothing usable, -1 a payload too short
// or missing arguments, -2 a packet type that is not handled; H.265 also
// -4 / -5 when the stored SPS cannot be unescaped.
int orvane_stmp_RtpMakeH264(StmpRtpNode* first, int count, RtpFrameContext* ctx, int svc);
int orvane_stmp_RtpMakeH265(StmpRtpNode* first, int count, RtpFrameContext* ctx);

typedef int (*StmpMakeVideoProc)(StmpRtpNode* first, int count, RtpFrameContext* ctx);
typedef int (*StmpMakeAacProc)(StmpRtpNode* first, int count, std::uint32_t clockRate,
                               std::uint32_t channels);
typedef int (*StmpMakeMpaProc)(StmpRtpNode* first, int count, StmpMpaInfo* info);
typedef int (*StmpMakeVorbisProc)(StmpRtpNode* first, int count, StmpVorbisHeader* header);
typedef int (*StmpMakePrivateProc)(StmpRtpNode* first, int count, std::uint8_t* subType);
typedef int (*StmpMakeRawProc)(StmpRtpNode* first, int count);
typedef int (*StmpVorbisAnalyseProc)(const std::uint8_t* config, std::uint16_t length,
                                     StmpVorbisHeader* header);

} // namespace StreamSvr
} // namespace Orvane

#endif
