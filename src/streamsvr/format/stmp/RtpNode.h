#ifndef ORVANE_STREAMSVR_FORMAT_STMP_RTPNODE_H
#define ORVANE_STREAMSVR_FORMAT_STMP_RTPNODE_H

#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// One {pointer, length} piece of a node's data.
struct StmpPair
{
    const std::uint8_t* ptr;
    std::int32_t len;
};

// One RTP packet of a frame being gathered (receive side) or built (send
// side). The node's data, in output order: prefix, start area, the pairs up
// to the first one whose length is below 1, tail. Only the prefix and the
// start area hold bytes of their own; pairs and tail point into the packets.
struct StmpRtpNode
{
    std::uint8_t prefix[1024];
    std::int32_t prefixLen;
    std::uint8_t start[16];
    std::int32_t startLen;
    StmpPair* pairs;
    std::int32_t pairCap;    // in pairs
    std::int32_t pairCount;  // pairs in use
    const std::uint8_t* tail;
    std::int32_t tailLen;
    const std::uint8_t* payload;  // RTP payload inside the caller's packet
    std::int32_t payloadLen;      // padding removed
    StmpRtpNode* next;
    void* blockBase;  // set in the last node of an allocated block
};

enum { stmpNodesPerBlock = 16 };

// Frame state the video depacketisers fill and CRtp2Frame's getters read.
struct RtpFrameContext
{
    // Stored codec configuration: H.264 SPS, PPS or H.265 VPS, SPS, PPS each
    // behind 00 00 00 01; the MPEG-4 configuration; or the built JPEG header.
    std::uint8_t config[1024];
    std::int32_t configLen;
    std::uint32_t frameKind;  // 0 unknown, 1 I, 2 P, 3 B, 4 JPEG
    std::uint16_t width;
    std::uint16_t height;
    std::uint32_t frameCoding;  // 1 frame coded, 0 H.264 field coding seen
    // JPEG: the quantisation tables last received in band and their Q, for
    // later frames of that Q that leave them out.
    std::uint8_t jpegTableQ;
    std::uint8_t jpegTableCount;
    std::uint8_t jpegTables[128];
};

enum
{
    stmpFrameUnknown = 0,
    stmpFrameI = 1,
    stmpFrameP = 2,
    stmpFrameB = 3,
    stmpFrameJpeg = 4
};

// Node operations. Each returns 0, or -1 when memory runs out.
int orvane_stmp_RtpNodeAlloc(StmpRtpNode* node);  // appends a zeroed block of 16 behind node
int orvane_stmp_RtpNodeFree(StmpRtpNode* node);   // frees the chain behind node (node itself stays)
int orvane_stmp_RtpNodeReset(StmpRtpNode* node);
int orvane_stmp_RtpNodeLength(const StmpRtpNode* node);
// Copies the node's data in output order; dst holds at least
// orvane_stmp_RtpNodeLength(node) bytes. prefixFlag (may be null) becomes 1
// when the node had a prefix.
int orvane_stmp_RtpNodeCopy(const StmpRtpNode* node, std::uint8_t* dst, int* prefixFlag);
int orvane_stmp_RtpNodeReserve(StmpRtpNode* node, int pairs);
// Appends one pair (growing the list); 0 or -1.
int orvane_stmp_RtpNodeAddPair(StmpRtpNode* node, const std::uint8_t* ptr, std::int32_t len);

extern const std::uint8_t g_stmpStartCode[4];  // 00 00 00 01

} // namespace StreamSvr
} // namespace Orvane

#endif
