#ifndef ORVANE_STREAM_MEDIAFRAME_H
#define ORVANE_STREAM_MEDIAFRAME_H

#include <cstdint>

#include "memory/Packet.h"

namespace Orvane {
namespace Stream {

// The public frame: a packet whose body holds the media bytes and whose
// 128-byte extension area holds the frame header (kind, channel, times,
// sequence; little-endian). Copies share the packet. A frame without a
// packet reads 0 everywhere and ignores writes.
class CMediaFrame : public Memory::CPacket
{
public:
    enum { headerSize = 128 };

    CMediaFrame() {}
    // A body of bodySize bytes (used length 0 until bytes are put or the
    // frame is resized) and a zeroed header.
    explicit CMediaFrame(std::uint32_t bodySize);
    CMediaFrame(const CMediaFrame& other) : Memory::CPacket(other) {}
    CMediaFrame& operator=(const CMediaFrame& other)
    {
        Memory::CPacket::operator=(other);
        return *this;
    }
    ~CMediaFrame() override {}

    std::uint32_t getChannel() const;
    void setChannel(std::uint32_t channel);
    // 'A', the video letter ('I', 'P', 'B', 'J', 'W', 1, 2) or the extended
    // letter ('M', 'S', 'D'); 0 for an unknown kind.
    int getType() const;
    void setType(int letter);
    void setTypeAttribute(std::uint8_t value);
    std::uint64_t getTimeStamp(int index) const;
    void setTimeStamp(std::uint32_t low, std::uint32_t high, int index);
    double getTime() const;
    void setTime(double seconds);
    std::uint32_t getSequence() const;
    void setSequence(std::uint32_t sequence);
    void setFlagByte(std::uint8_t value);

private:
    std::uint8_t* header() const;
};

} // namespace Stream
} // namespace Orvane

#endif
