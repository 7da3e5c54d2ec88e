#ifndef ORVANE_STREAMSVR_FORMAT_STREAMENC_H
#define ORVANE_STREAMSVR_FORMAT_STREAMENC_H

#include "streamsvr/format/Frame2Packet.h"
#include "streamsvr/format/StreamParser.h"

namespace Orvane {
namespace StreamSvr {

// Own or raw frames into RTP, MPEG-TS, MPEG-PS or TS in RTP, optionally
// behind the '$' interleave prefix, through a frame-to-packet converter.
class CStreamEnc : public CStreamParser
{
public:
    enum { maxPrefixedUnit = 65535 };

    static CStreamEnc* Create(int srcType, int dstType);
    ~CStreamEnc() override;

    int Input(const CMediaFrame& frame) override;
    CMediaFrame Output() override;
    void Reset() override {}
    int SetParam(const PsMuxParam& param) override;
    int SetParam(const TsMuxParam& param) override;
    int SetParam(const RtpPackState& param) override;
    int SetParam(const InterleaveParam& param) override;
    int GetParam(RtpPackState& param) override;
    int GetStatis(ParserStatisInfo& info) override;
    void PrintInfo() override {}

    // The muxers' numbering of an RTP encode type.
    static std::uint32_t muxKind(std::uint32_t rtpEncodeType);

private:
    CStreamEnc(int srcType, int dstType);
    CMediaFrame outputFrame();
    CMediaFrame outputPackets();
    bool prefixFits(std::uint32_t length);

    // The last input, held because the RTP packer's packets point into it.
    CMediaFrame m_frame;
    InterleaveParam m_interleave;
    RtpPackState m_rtp_state;
    TsMuxParam m_ts_param;
    PsMuxParam m_ps_param;
    IFrame2Packet* m_packer;
    IFrame2Packet* m_ts_packer;
    StreamStatis m_statis;
    std::int32_t m_frame_type;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
