#include "streamsvr/format/stmp/StmpTable.h"

namespace Orvane {
namespace StreamSvr {

const StmpEntryPoints g_stmp = {
    orvane_stmp_RtpNodeAlloc,
    orvane_stmp_RtpNodeFree,
    orvane_stmp_RtpNodeReset,
    orvane_stmp_RtpNodeLength,
    orvane_stmp_RtpNodeCopy,
    orvane_stmp_RtpNodeReserve,

    orvane_stmp_RtpMakeH264,
    orvane_stmp_RtpMakeH265,
    nullptr,  // RtpMakeMpeg4
    nullptr,  // RtpMakeJpeg
    nullptr,  // RtpMakeAac
    nullptr,  // RtpMakeMpa
    nullptr,  // RtpMakeVorbis
    nullptr,  // RtpMakePrivate
    nullptr,  // RtpMakeRaw
    nullptr,  // VorbisAnalyse

    orvane_stmp_H264ParseSps,
    orvane_stmp_H264SliceType,
    orvane_stmp_H264FieldPic,
    orvane_stmp_H265SpsSize,
    orvane_stmp_Mpeg4ParseVol,

    &_ts_stream,
};

} // namespace StreamSvr
} // namespace Orvane
