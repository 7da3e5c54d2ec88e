#ifndef ORVANE_STREAMSVR_FORMAT_STMP_STMPTABLE_H
#define ORVANE_STREAMSVR_FORMAT_STMP_STMPTABLE_H

#include "streamsvr/format/stmp/EsParsers.h"
#include "streamsvr/format/stmp/RtpDepack.h"
#include "streamsvr/format/stmp/RtpNode.h"
#include "streamsvr/format/stmp/TsDemux.h"

namespace Orvane {
namespace StreamSvr {

// The media-packet library's entry points, filled at load time. The object
// layer reaches the library only through this table; an entry that is null
// is a codec the library does not handle.
struct StmpEntryPoints
{
    // RTP nodes
    int (*RtpNodeAlloc)(StmpRtpNode* node);
    int (*RtpNodeFree)(StmpRtpNode* node);
    int (*RtpNodeReset)(StmpRtpNode* node);
    int (*RtpNodeLength)(const StmpRtpNode* node);
    int (*RtpNodeCopy)(const StmpRtpNode* node, std::uint8_t* dst, int* prefixFlag);
    int (*RtpNodeReserve)(StmpRtpNode* node, int pairs);

    // Depacketisers
    int (*RtpMakeH264)(StmpRtpNode* first, int count, RtpFrameContext* ctx, int svc);
    StmpMakeVideoProc RtpMakeH265;
    StmpMakeVideoProc RtpMakeMpeg4;
    StmpMakeVideoProc RtpMakeJpeg;
    StmpMakeAacProc RtpMakeAac;
    StmpMakeMpaProc RtpMakeMpa;
    StmpMakeVorbisProc RtpMakeVorbis;
    StmpMakePrivateProc RtpMakePrivate;
    StmpMakeRawProc RtpMakeRaw;
    StmpVorbisAnalyseProc VorbisAnalyse;

    // Header parsers
    int (*H264ParseSps)(const std::uint8_t* sps, int length, int* width, int* height, int* frameMbsOnly);
    int (*H264SliceType)(const std::uint8_t* data, int length);
    int (*H264FieldPic)(const std::uint8_t* data, int length, int log2MaxFrameNum);
    int (*H265SpsSize)(const std::uint8_t* sps, int length, int* width, int* height);
    int (*Mpeg4ParseVol)(const std::uint8_t* buf, int length, int* width, int* height, int* resolution);

    // TS demuxing
    const TsStreamOps* tsStream;
};

extern const StmpEntryPoints g_stmp;

} // namespace StreamSvr
} // namespace Orvane

#endif
