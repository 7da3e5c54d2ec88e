#ifndef ORVANE_STREAMSVR_FORMAT_TS2FRAME_H
#define ORVANE_STREAMSVR_FORMAT_TS2FRAME_H

#include <cstdint>

#include "streamsvr/format/stmp/TsDemux.h"

namespace Orvane {
namespace StreamSvr {

// Turns 188-byte TS packets of one program into elementary frames of up to
// two streams. The per-stream calls act on the stream of the last packet.
class CTs2Frame
{
public:
    enum { frameBufferSize = 524288 };

    CTs2Frame();
    ~CTs2Frame();

    CTs2Frame(const CTs2Frame&) = delete;
    CTs2Frame& operator=(const CTs2Frame&) = delete;

    // -1 failure; 0 taken, no frame complete; 1 the packet completed a frame
    // (last given); 2 a frame of the packet's stream is complete and the
    // packet was not taken: read the frame, Reset, give the packet again.
    int PutPacket(const std::uint8_t* packet, int length, int last);

    int GetFrameLength();
    // Copies the frame when capacity holds it (else -1, nothing copied);
    // reports and clears the stream's loss flag.
    int GetFrame(std::uint8_t* dst, int capacity, std::uint8_t* lossFlag);
    std::uint64_t GetTime();
    int GetFrameType() const { return static_cast<int>(m_frameType); }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetAacRateCode() const { return m_aacRateCode; }
    int GetEncodeType() const { return static_cast<int>(m_kind); }
    int GetFrameOnly() const { return static_cast<int>(m_frameOnly); }
    void Reset();

    int GetStreamIndex() const { return static_cast<int>(m_demux.stream_no); }

private:
    int probe();
    bool indexValid();

    TsDemuxContext m_demux;
    TsEsBuffer m_es[MAX_STREAM_NUM];
    std::uint8_t* m_frames[MAX_STREAM_NUM];
    std::uint64_t m_times[MAX_STREAM_NUM];
    std::uint32_t m_kind;
    std::uint32_t m_frameType;
    std::uint16_t m_width;
    std::uint16_t m_height;
    std::uint8_t m_aacRateCode;
    std::uint32_t m_frameOnly;
    std::int32_t m_pids[MAX_STREAM_NUM];
    std::int32_t m_lastCc[MAX_STREAM_NUM];
    std::uint8_t m_loss[MAX_STREAM_NUM];
};

} // namespace StreamSvr
} // namespace Orvane

#endif
