#ifndef ORVANE_STREAMSVR_FORMAT_FRAME2TS_H
#define ORVANE_STREAMSVR_FORMAT_FRAME2TS_H

#include "streamsvr/format/Frame2Packet.h"
#include "streamsvr/format/stmp/Mux.h"

namespace Orvane {
namespace StreamSvr {

// Muxes frames into MPEG-2 transport stream packets, read in units of a
// configured number of 188-byte packets.
class CFrame2Ts : public IFrame2Packet
{
public:
    enum { defaultBufferSize = 524288, growStep = 65536, defaultUnitPackets = 7 };

    CFrame2Ts();
    ~CFrame2Ts() override;
    CFrame2Ts(const CFrame2Ts&) = delete;
    CFrame2Ts& operator=(const CFrame2Ts&) = delete;

    int PutFrame(const std::uint8_t* data, int length, int encType, std::uint64_t time, int frameType) override;
    int GetPacketNum() override;
    std::uint32_t GetPacketLen() override;
    std::uint32_t GetPacket(std::uint8_t* dst, std::uint32_t capacity) override;
    int NextPacket() override;
    std::uint32_t GetTotalLen() override;

    // videoKind -1 for none; audioKind 9 (AAC) is the only audio carried.
    // unitPackets of 0 is refused (-1).
    int setTsParam(int videoKind, int audioKind, std::uint32_t unitPackets);
    int alloc_ts_buffer(std::uint32_t size);

    const std::uint8_t* buffer() const { return m_buffer; }
    const MuxStreamInfo& muxInfo() const { return m_info; }

private:
    std::uint8_t* m_buffer;
    std::uint32_t m_bufferSize;
    std::uint32_t m_unitPackets;
    std::uint32_t m_frameCount;
    std::int32_t m_outLen;
    std::uint32_t m_readOffset;
    std::uint8_t m_audioOnly;
    MuxStreamInfo m_info;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
