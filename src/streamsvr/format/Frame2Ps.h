#ifndef ORVANE_STREAMSVR_FORMAT_FRAME2PS_H
#define ORVANE_STREAMSVR_FORMAT_FRAME2PS_H

#include <vector>

#include "streamsvr/format/Frame2Packet.h"
#include "streamsvr/format/stmp/Mux.h"

namespace Orvane {
namespace StreamSvr {

// Muxes each frame into one MPEG-2 program-stream pack; its packets are the
// pack header, system header, map and each PES packet.
class CFrame2Ps : public IFrame2Packet
{
public:
    enum { defaultBufferSize = 524288, growStep = 65536, defaultMaxPesPayload = 8000 };

    CFrame2Ps();
    ~CFrame2Ps() override;
    CFrame2Ps(const CFrame2Ps&) = delete;
    CFrame2Ps& operator=(const CFrame2Ps&) = delete;

    int PutFrame(const std::uint8_t* data, int length, int encType, std::uint64_t time, int frameType) override;
    int GetPacketNum() override;
    std::uint32_t GetPacketLen() override;
    std::uint32_t GetPacket(std::uint8_t* dst, std::uint32_t capacity) override;
    int NextPacket() override;
    std::uint32_t GetTotalLen() override;

    int setPsParam(int videoKind, int audioKind, std::uint32_t maxPesPayload, int bitRate);
    int alloc_ps_buffer(std::uint32_t size);

    const std::uint8_t* buffer() const { return m_buffer; }
    const MuxStreamInfo& muxInfo() const { return m_info; }

private:
    static void onPart(const std::uint8_t* data, std::uint32_t length, void* user);
    int growBuffer(std::uint32_t size);
    std::int32_t packetCount() const { return static_cast<std::int32_t>(m_packetLens.size()); }

    std::uint8_t* m_buffer;
    std::uint32_t m_bufferSize;
    std::uint32_t m_maxPesPayload;
    // Length of each part of the last frame, in buffer order.
    std::vector<std::uint32_t> m_packetLens;
    std::int32_t m_readIndex;
    std::uint32_t m_readOffset;
    MuxStreamInfo m_info;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
