#ifndef ORVANE_STREAMSVR_FORMAT_STREAMDECRTP_H
#define ORVANE_STREAMSVR_FORMAT_STREAMDECRTP_H

#include <vector>

#include "streamsvr/format/OvFrameHeader.h"
#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/RtpNotify.h"
#include "streamsvr/format/StreamDec.h"

namespace Orvane {
namespace StreamSvr {

class CStreamDecRtp;

class CStreamDecRtpNotify : public IRtpNotify
{
public:
    explicit CStreamDecRtpNotify(CStreamDecRtp* decoder) : m_decoder(decoder) {}
    void onSsrcChange(std::uint32_t, std::uint32_t) override {}
    void onPacketLoss(std::uint32_t lastSeq, std::uint32_t newSeq) override;
    void onReserved(std::uint32_t, std::uint32_t) override {}

private:
    CStreamDecRtp* m_decoder;
};

// The RTP packets of one track into frames: stores the packets of the frame
// being assembled, hands each to the depacketiser and, once a frame is
// complete, gives it out raw, as an own frame, or as its stored packets.
class CStreamDecRtp : public CStreamDec
{
public:
    enum { maxPackets = 2048 };

    CStreamDecRtp(int srcType, int dstType);
    ~CStreamDecRtp() override;

    int Input(const CMediaFrame& packet) override;
    CMediaFrame Output() override;
    void Reset() override;
    int SetParam(RtpStreamParam& param) override;
    int GetStatis(ParserStatisInfo& info) override;
    void PrintInfo() override {}

    const StreamStatis& statis() const { return m_statis; }

private:
    friend class CStreamDecRtpNotify;

    int input(const CMediaFrame& packet, std::uint32_t from);
    // Hands the packet's bytes (its '$' units from offset from) over; kept
    // tells whether the depacketiser holds any of them.
    int feed(const CMediaFrame& packet, std::uint32_t from, bool& kept);
    int handOver(const std::uint8_t* data, int length);
    CMediaFrame packetOutput();
    CMediaFrame ownFrame(int payloadLength);
    void setAttributes(CMediaFrame& frame, std::uint64_t wallSeconds);
    // After a frame was given out: reset, and re-feed the packet that opens
    // the next frame when the depacketiser said so.
    void finishFrame(bool logMissingInfo);

    CRtp2Frame* m_rtp2frame;
    std::vector<CMediaFrame> m_packets;
    std::int32_t m_packet_count;
    std::int32_t m_state;
    std::int32_t m_read_index;
    // Where a re-feed of the last stored packet starts once its frame is
    // taken (0: the whole packet; set only inside a '$' buffer).
    std::uint32_t m_resume;
    CStreamDecRtpNotify m_notify;
    OvFrameHeader m_frame_header;
    RtpStreamParam m_param;
    std::uint32_t m_frame_seq;
    StreamStatis m_statis;
    std::uint64_t m_own_clock;
    std::uint16_t m_own_last_ms;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
