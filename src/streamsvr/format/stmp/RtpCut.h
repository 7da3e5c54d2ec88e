#ifndef ORVANE_STREAMSVR_FORMAT_STMP_RTPCUT_H
#define ORVANE_STREAMSVR_FORMAT_STMP_RTPCUT_H

#include <cstdint>

#include "streamsvr/format/stmp/RtpNode.h"

namespace Orvane {
namespace StreamSvr {

enum { stmpMaxPayload = 1440 };

// Packetisers: fill nodes from first onward (growing the chain) with one RTP
// payload each, pointing into the frame; the frame must outlive the nodes.
// Result: the payloads filled, or -1.
int orvane_stmp_RtpCutFrame(StmpRtpNode* first, const std::uint8_t* frame, int size, int maxPackLen);
int orvane_stmp_RtpCutMpeg4(StmpRtpNode* first, const std::uint8_t* frame, int size, int maxPackLen);
// The NAL-unit cutters count the payloads filled before a failed growth.
int orvane_stmp_RtpCutH264(StmpRtpNode* first, const std::uint8_t* frame, int size, int frameType, int svc);
int orvane_stmp_RtpCutH265(StmpRtpNode* first, const std::uint8_t* frame, int size);
// A complete JPEG image, SOI to EOI, baseline with standard Huffman tables.
int orvane_stmp_RtpCutJpeg(StmpRtpNode* first, const std::uint8_t* image, int size);
// assistHeader: 8 bytes, sent in front of the frame.
int orvane_stmp_RtaCutAssistFrame(StmpRtpNode* first, const std::uint8_t* frame, int size,
                                  const std::uint8_t* assistHeader);
int orvane_stmp_RtpCutMpa(StmpRtpNode* first, const std::uint8_t* frame, int size);
// One ADTS frame.
int orvane_stmp_RtpCutAac(StmpRtpNode* first, const std::uint8_t* frame, int size);
// Turns the samples to network order in place, so frame is written to.
int orvane_stmp_RtpCutL16(StmpRtpNode* first, std::uint8_t* frame, int size, int frameType);

} // namespace StreamSvr
} // namespace Orvane

#endif
