/*
 * Declares a table of function pointers that groups node handling, depacketising, header parsing,
 * TS demuxing, packetising and muxing behind one constant object. On the receive side a caller
 * allocates nodes, runs a depacketiser over them, then asks for each node's length and copies its
 * data out. The members' order is part of the contract with the initialiser in StmpTable.cpp.
 */
#ifndef ORVANE_STREAMSVR_FORMAT_STMP_STMPTABLE_H
#define ORVANE_STREAMSVR_FORMAT_STMP_STMPTABLE_H

#include "streamsvr/format/stmp/EsParsers.h"
#include "streamsvr/format/stmp/Mux.h"
#include "streamsvr/format/stmp/RtpCut.h"
#include "streamsvr/format/stmp/RtpDepack.h"
#include "streamsvr/format/stmp/RtpDepackOther.h"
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
    // Empties a node's output but leaves its payload pointer and its link to the next node as they
    // are.
    int (*RtpNodeReset)(StmpRtpNode* node);
    // Gives the buffer size that RtpNodeCopy needs for the same node.
    int (*RtpNodeLength)(const StmpRtpNode* node);
    int (*RtpNodeCopy)(const StmpRtpNode* node, std::uint8_t* dst, int* prefixFlag);
    int (*RtpNodeReserve)(StmpRtpNode* node, int pairs);

    // Depacketisers
    int (*RtpMakeH264)(StmpRtpNode* first, int count, RtpFrameContext* ctx, int svc);
    StmpMakeVideoProc RtpMakeH265;
    // Besides 1 and -1 this can return 0, which means no VOP was found and the frame kind is
    // unknown.
    StmpMakeVideoProc RtpMakeMpeg4;
    // Shares its type with the MPEG-4 entry, so the compiler does not notice if the two are
    // exchanged.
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
    // RtpMakeMpeg4 accepts the size if the result is not negative and both width and height are
    // positive.
    int (*Mpeg4ParseVol)(const std::uint8_t* buf, int length, int* width, int* height, int* resolution);

    // TS demuxing
    const TsStreamOps* tsStream;

    // Packetisers
    int (*RtpCutFrame)(StmpRtpNode* first, const std::uint8_t* frame, int size, int maxPackLen);
    int (*RtpCutMpeg4)(StmpRtpNode* first, const std::uint8_t* frame, int size, int maxPackLen);
    int (*RtpCutH264)(StmpRtpNode* first, const std::uint8_t* frame, int size, int frameType, int svc);
    int (*RtpCutH265)(StmpRtpNode* first, const std::uint8_t* frame, int size);
    int (*RtpCutJpeg)(StmpRtpNode* first, const std::uint8_t* image, int size);
    int (*RtaCutAssistFrame)(StmpRtpNode* first, const std::uint8_t* frame, int size, const std::uint8_t* header);
    int (*RtpCutMpa)(StmpRtpNode* first, const std::uint8_t* frame, int size);
    int (*RtpCutAac)(StmpRtpNode* first, const std::uint8_t* frame, int size);
    // The frame is not const here, unlike in the other packetisers, so the callee is allowed to
    // change the caller's buffer.
    int (*RtpCutL16)(StmpRtpNode* first, std::uint8_t* frame, int size, int frameType);

    // PS and TS muxing
    int (*PsMux)(const MuxFrameJob* job, std::uint8_t* out, std::uint32_t capacity, MuxStreamInfo* info);
    // Takes info as const, whereas PsMux may update it, so asking for the size does not advance
    // the stream state through this pointer.
    int (*PsMuxSize)(const MuxFrameJob* job, const MuxStreamInfo* info);
    int (*TsMux)(const MuxFrameJob* job, std::uint8_t* out, std::uint32_t capacity, MuxStreamInfo* info);
    int (*TsMuxSize)(const MuxFrameJob* job, const MuxStreamInfo* info);
    void (*WritePtsDts)(std::uint8_t* dst, std::uint64_t t);
};

// Constant, so entries cannot be replaced at run time.
extern const StmpEntryPoints g_stmp;

} // namespace StreamSvr
} // namespace Orvane

#endif
