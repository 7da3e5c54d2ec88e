#ifndef ORVANE_STREAMSVR_FORMAT_STMP_RTPDEPACKOTHER_H
#define ORVANE_STREAMSVR_FORMAT_STMP_RTPDEPACKOTHER_H

#include "streamsvr/format/stmp/RtpDepack.h"

namespace Orvane {
namespace StreamSvr {

// Depacketisers of MPEG-4 video, JPEG, AAC, MPEG audio, Vorbis, the private
// assist format and plain payloads. Like the H.264 ones they only set each
// node's prefix, start area, pairs and tail.
int orvane_stmp_RtpMakeMpeg4(StmpRtpNode* first, int count, RtpFrameContext* ctx);  // 1, or 0 without a VOP
int orvane_stmp_RtpMakeJpeg(StmpRtpNode* first, int count, RtpFrameContext* ctx);   // 1, or -1
// One ADTS header per access unit; an access unit larger than its packet
// continues in the following packets of the frame.
int orvane_stmp_RtpMakeAac(StmpRtpNode* first, int count, std::uint32_t clockRate, std::uint32_t channels);
int orvane_stmp_RtpMakeMpa(StmpRtpNode* first, int count, StmpMpaInfo* info);
int orvane_stmp_RtpMakeVorbis(StmpRtpNode* first, int count, StmpVorbisHeader* header);
int orvane_stmp_RtpMakePrivate(StmpRtpNode* first, int count, std::uint8_t* subType);
int orvane_stmp_RtpMakeRaw(StmpRtpNode* first, int count);
// Packed Vorbis headers of the SDP into the header block; 0 or -1.
int orvane_stmp_VorbisAnalyse(const std::uint8_t* config, std::uint16_t length, StmpVorbisHeader* header);

// Empties what a node contributes to the frame (its payload stays).
inline void orvane_stmp_RtpNodeClearOutput(StmpRtpNode* n)
{
    n->prefixLen = 0;
    n->startLen = 0;
    n->pairCount = 0;
    n->tail = nullptr;
    n->tailLen = 0;
}

// The JPEG header rebuilt in front of RTP JPEG scan data (at most 611 bytes):
// quantisation tables (chroma null for none), SOF0 for type 0 (4:2:2) or 1
// (4:2:0), the standard Huffman tables, DRI when restart is not 0.
int orvane_stmp_JpegBuildHeader(std::uint8_t* out, int type, int width, int height, const std::uint8_t* luma,
                                const std::uint8_t* chroma, int restart);
// The two tables RFC 2435 derives from Q (zigzag order, 64 bytes each).
void orvane_stmp_JpegTablesFromQ(int q, std::uint8_t* luma, std::uint8_t* chroma);

} // namespace StreamSvr
} // namespace Orvane

#endif
