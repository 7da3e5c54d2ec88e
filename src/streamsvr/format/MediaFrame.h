#ifndef ORVANE_STREAMSVR_FORMAT_MEDIAFRAME_H
#define ORVANE_STREAMSVR_FORMAT_MEDIAFRAME_H

#include <cstdint>

#include "memory/SharedPtr.h"
#include "netframework/MediaPacket.h"
#include "streamsvr/format/stream/MediaFrame.h"

namespace Orvane {
namespace StreamSvr {

namespace Detail {

// Maps the send buffer's packet interface onto the frame's own names, so the
// frame keeps its byte-pointer getBuffer.
class CMediaPacketAdapter : public NetFramework::CMediaPacket
{
public:
    void release() final { destroy(); }
    const char* getBuffer() final { return reinterpret_cast<const char*>(getPacketBuffer()); }

    virtual void destroy() = 0;
    virtual std::uint8_t* getPacketBuffer() = 0;
};

} // namespace Detail

// Frame of the media library: wraps a Stream::CMediaFrame (memory type 0) or
// points at a caller's buffer (memory type 1), with a send level, a media
// index, a head packet sent before the frame's bytes and an auxiliary word.
// Packets are shared by every copy; a raw buffer stays the caller's.
class CMediaFrame : public Detail::CMediaPacketAdapter
{
public:
    enum { memPacket = 0, memRaw = 1 };

    // What the creator of a raw-buffer frame stores and reads back: the
    // feeder's frame-end word, its state word and the element's end offset.
    struct RawInfo
    {
        std::uint32_t* frameEnd;
        std::uint32_t* state;
        std::uint32_t endOffset;
    };

    // Owner of the bytes a raw-buffer frame points into. Every copy of the
    // frame shares it, so the bytes (and whatever the owner keeps with them)
    // live as long as the last copy, whoever made the buffer.
    class IRawOwner
    {
    public:
        virtual ~IRawOwner() {}
    };
    typedef Memory::TSharedPtr<IRawOwner> RawOwnerPtr;

    CMediaFrame();
    CMediaFrame(std::uint32_t bodySize, std::uint32_t memoryType);
    explicit CMediaFrame(const Stream::CMediaFrame& frame);
    CMediaFrame(const CMediaFrame& other) = default;
    CMediaFrame& operator=(const CMediaFrame& other);
    ~CMediaFrame() override {}

    void destroy() override { delete this; }
    // Body pointer of a packet-backed frame, null otherwise.
    std::uint8_t* getPacketBuffer() override;

    bool valid() const;
    Stream::CMediaFrame getFrame() const;
    std::uint32_t setBuffer(const void* buffer, std::uint32_t length);
    // Raw-buffer frames: points at the buffer and shares its owner.
    std::uint32_t setBuffer(const void* buffer, std::uint32_t length, const RawOwnerPtr& owner);
    const RawOwnerPtr& getRawOwner() const { return m_record.rawOwner; }
    // Hides the packet interface's getBuffer on purpose: frame users get the
    // writable byte pointer, the send buffer reaches the other through its base.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
    std::uint8_t* getBuffer() const;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    bool resize(std::uint32_t length);
    std::uint32_t size() const;

    std::uint32_t getChannel() const;
    void setChannel(std::uint32_t channel);
    int getType() const;
    void setType(int letter);
    std::uint64_t getTimeStamp(int index) const;
    void setTimeStamp(std::uint32_t low, std::uint32_t high, int index);
    double getTime() const;
    void setTime(double seconds);
    std::uint32_t getSequence() const;
    void setSequence(std::uint32_t sequence);
    void setFlagByte(std::uint8_t value);
    void setRawInfo(const RawInfo& info);
    RawInfo* getRawInfo();

    std::uint32_t getMemoryType() const { return m_record.memoryType; }
    void setLevel(std::int32_t level) { m_record.level = level; }
    std::int32_t getLevel() const { return m_record.level; }
    void setMediaIndex(std::uint32_t index) { m_record.mediaIndex = index; }
    std::uint32_t getMediaIndex() const { return m_record.mediaIndex; }
    void setHeadPacket(const Stream::CMediaFrame& head) { m_record.head = head; }
    Stream::CMediaFrame getHeadPacket() const { return m_record.head; }
    void setAuxWord(std::uint32_t value, int /*index*/) { m_record.auxWord = value; }
    std::uint32_t getAuxWord(int /*index*/) const { return m_record.auxWord; }

private:
    bool packetBacked() const { return m_record.memoryType == memPacket; }
    bool rawBacked() const { return m_record.memoryType == memRaw; }

    // Held by value: copying a frame copies the record and shares its packets.
    struct Record
    {
        std::uint32_t memoryType = memPacket;
        std::int32_t level = 0;
        std::uint32_t mediaIndex = 4;
        Stream::CMediaFrame frame;
        Stream::CMediaFrame head;
        std::uint8_t* rawPointer = nullptr;
        std::uint32_t rawLength = 0;
        bool rawValid = false;
        RawInfo rawInfo = {nullptr, nullptr, 0};
        RawOwnerPtr rawOwner;
        std::uint32_t auxWord = 0;
    };
    Record m_record;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
