#ifndef ORVANE_STREAMSVR_FORMAT_FRAME2RTP_H
#define ORVANE_STREAMSVR_FORMAT_FRAME2RTP_H

#include "streamsvr/format/Frame2Packet.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/format/stmp/RtpNode.h"

namespace Orvane {
namespace StreamSvr {

// Cuts a frame into RTP packets with the packetiser of its encode type. The
// packets point into the frame (L16 frames excepted, which are copied): the
// caller keeps the frame alive until the packets are written out.
class CFrame2Rtp : public IFrame2Packet
{
public:
    enum { extensionSize = 16, rtpHeaderSize = 12 };

    CFrame2Rtp();
    ~CFrame2Rtp() override;
    CFrame2Rtp(const CFrame2Rtp&) = delete;
    CFrame2Rtp& operator=(const CFrame2Rtp&) = delete;

    int PutFrame(const std::uint8_t* data, int length, int encType, std::uint64_t time, int frameType) override;
    int GetPacketNum() override;
    // The written length: header, the extension this packet carries, data.
    std::uint32_t GetPacketLen() override;
    std::uint32_t GetPacket(std::uint8_t* dst, std::uint32_t capacity) override;
    int NextPacket() override;
    std::uint32_t GetTotalLen() override;

    int setRtpParam(std::uint32_t ssrc, std::uint8_t payloadType, std::uint16_t seq, std::uint32_t timestampBase,
                    std::uint32_t clockRate);
    int getRtpParam(std::uint32_t* ssrc, std::uint8_t* payloadType, std::uint16_t* seq, std::uint32_t* timestamp,
                    std::uint32_t* clockRate) const;
    // Bit 0: the 16 extension bytes go in every packet's header extension.
    // Fewer than 16 bytes with bit 0 are refused.
    int setExtension(std::uint32_t flags, const std::uint8_t* extension, std::uint32_t length);

    // RTP timestamp elapsedMs after the base at clockRate, exact for every
    // clock (44.1 kHz included); shared with whoever saves the pack state.
    static std::uint32_t rtpTimestamp(std::uint32_t base, std::int64_t elapsedMs, std::uint32_t clockRate);
    // Bytes a packet of node data length dataLength occupies when written.
    static std::uint32_t writtenLength(std::uint32_t dataLength, std::uint32_t extensionLength);

private:
    std::uint32_t extensionLengthOf(const StmpRtpNode* node) const;
    std::uint32_t currentTimestamp() const;

    int m_encType;
    std::uint32_t m_ssrc;
    std::uint8_t m_pt;
    std::uint16_t m_seq;
    std::uint32_t m_tsBase;
    std::uint32_t m_clock;
    std::int64_t m_elapsed;
    std::uint64_t m_origin;
    bool m_originSet;
    StmpRtpNode m_first;
    StmpRtpNode* m_current;
    int m_count;
    int m_index;
    std::uint32_t m_flags;
    std::uint8_t m_ext[extensionSize];
    std::uint8_t m_assist[8];
    std::uint8_t m_unsupported;
    CMediaFrame m_l16;
    int m_frameType;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
