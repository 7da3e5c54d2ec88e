#ifndef ORVANE_STREAMSVR_FORMAT_FRAME2PACKET_H
#define ORVANE_STREAMSVR_FORMAT_FRAME2PACKET_H

#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// Frame types handed to the converters: a type letter or an own code.
enum { frame2PacketOwnI = 1, frame2PacketOwnP = 2 };

inline bool frame2PacketIsKey(int frameType)
{
    return frameType == 'I' || frameType == 'J' || frameType == frame2PacketOwnI;
}

// Turns one elementary frame into the packets of a transport format. Each
// PutFrame replaces the previous frame's packets; the reader walks them with
// GetPacketLen, GetPacket and NextPacket.
class IFrame2Packet
{
public:
    virtual ~IFrame2Packet() {}
    // time in milliseconds; 0 converted, -1 failure.
    virtual int PutFrame(const std::uint8_t* data, int length, int encType, std::uint64_t time,
                         int frameType) = 0;
    virtual int GetPacketNum() = 0;
    // Bytes GetPacket writes for the current packet; 0 when there is none.
    virtual std::uint32_t GetPacketLen() = 0;
    // Writes the current packet when capacity holds GetPacketLen bytes;
    // returns the bytes written (0 when nothing was written).
    virtual std::uint32_t GetPacket(std::uint8_t* dst, std::uint32_t capacity) = 0;
    virtual int NextPacket() = 0;
    // Bytes of the packets from the current one to the end.
    virtual std::uint32_t GetTotalLen() = 0;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
