/*
 * Defines the one table through which the object layer calls the media-packet functions.
 */
#include "streamsvr/format/stmp/StmpTable.h"

namespace Orvane {
namespace StreamSvr {

// The initialisers are matched to the members by position, so their order must follow
// StmpEntryPoints exactly. Swapping two entries of equal signature, such as orvane_stmp_PsMux and
// orvane_stmp_TsMux, still compiles and calls the wrong function.
const StmpEntryPoints g_stmp = {
    orvane_stmp_RtpNodeAlloc,
    orvane_stmp_RtpNodeFree,
    orvane_stmp_RtpNodeReset,
    orvane_stmp_RtpNodeLength,
    orvane_stmp_RtpNodeCopy,
    orvane_stmp_RtpNodeReserve,

    orvane_stmp_RtpMakeH264,
    orvane_stmp_RtpMakeH265,
    orvane_stmp_RtpMakeMpeg4,
    orvane_stmp_RtpMakeJpeg,
    orvane_stmp_RtpMakeAac,
    orvane_stmp_RtpMakeMpa,
    orvane_stmp_RtpMakeVorbis,
    orvane_stmp_RtpMakePrivate,
    orvane_stmp_RtpMakeRaw,
    orvane_stmp_VorbisAnalyse,

    orvane_stmp_H264ParseSps,
    orvane_stmp_H264SliceType,
    orvane_stmp_H264FieldPic,
    orvane_stmp_H265SpsSize,
    orvane_stmp_Mpeg4ParseVol,

    &_ts_stream,

    orvane_stmp_RtpCutFrame,
    orvane_stmp_RtpCutMpeg4,
    orvane_stmp_RtpCutH264,
    orvane_stmp_RtpCutH265,
    orvane_stmp_RtpCutJpeg,
    orvane_stmp_RtaCutAssistFrame,
    orvane_stmp_RtpCutMpa,
    orvane_stmp_RtpCutAac,
    orvane_stmp_RtpCutL16,

    orvane_stmp_PsMux,
    orvane_stmp_PsMuxSize,
    orvane_stmp_TsMux,
    orvane_stmp_TsMuxSize,
    orvane_stmp_WritePtsDts,
};

} // namespace StreamSvr
} // namespace Orvane
