/*
 * Offers one frame interface over two kinds of storage, chosen by the memory type: a shared packet
 * frame or a pointer into a caller's buffer. Methods test the type and then forward to the packet,
 * use the raw fields, or fall back to a neutral value. Channel, type, sequence and times live in
 * the packet alone, so on a raw frame their setters do nothing and their getters return fixed
 * defaults.
 */
#include "streamsvr/format/MediaFrame.h"

#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

#define MEDIAFRAME_LOG(...) STREAMSVR_LOG_AT("mediaframe", nullptr, CStreamLog::levelError, __VA_ARGS__)

CMediaFrame::CMediaFrame() {}

CMediaFrame::CMediaFrame(std::uint32_t bodySize, std::uint32_t memoryType)
{
    // An unknown type is kept, and the frame then counts as neither kind, so valid() is false. A
    // raw frame is valid at once but has no bytes until setBuffer; bodySize does not apply to it.
    m_record.memoryType = memoryType;
    if (memoryType == memPacket)
        m_record.frame = Stream::CMediaFrame(bodySize);
    else if (memoryType == memRaw)
        m_record.rawValid = true;
    else
        MEDIAFRAME_LOG("Unknown memory manager type!type:%d \n", static_cast<int>(memoryType));
}

CMediaFrame::CMediaFrame(const Stream::CMediaFrame& frame)
{
    m_record.frame = frame;
}

CMediaFrame& CMediaFrame::operator=(const CMediaFrame& other)
{
    if (this == &other)
        return *this;
    // A source of unknown type is refused and the target keeps its contents, whereas the defaulted
    // copy constructor copies such a record.
    if (other.m_record.memoryType != memPacket && other.m_record.memoryType != memRaw) {
        MEDIAFRAME_LOG("Unknown memory manager type!type:%d \n", static_cast<int>(other.m_record.memoryType));
        return *this;
    }
    m_record = other.m_record;
    return *this;
}

std::uint8_t* CMediaFrame::getPacketBuffer()
{
    // A raw frame gives null here although getBuffer returns its pointer, so its bytes cannot be
    // reached through the packet interface.
    return packetBacked() ? m_record.frame.getBuffer() : nullptr;
}

bool CMediaFrame::valid() const
{
    if (packetBacked())
        return m_record.frame.valid();
    return rawBacked() && m_record.rawValid;
}

Stream::CMediaFrame CMediaFrame::getFrame() const
{
    return packetBacked() ? m_record.frame : Stream::CMediaFrame();
}

std::uint32_t CMediaFrame::setBuffer(const void* buffer, std::uint32_t length)
{
    if (buffer && packetBacked())
        return m_record.frame.putBuffer(buffer, length);
    if (buffer && rawBacked()) {
        // The caller keeps the buffer alive as long as the frame refers to it.
        m_record.rawPointer = static_cast<std::uint8_t*>(const_cast<void*>(buffer));
        m_record.rawLength = length;
        // The old owner kept the old buffer alive and has no part in the new one.
        m_record.rawOwner.reset();
        return length;
    }
    MEDIAFRAME_LOG("unknow type, type:%d, buffer(%p)\n", static_cast<int>(m_record.memoryType), buffer);
    return 0;
}

std::uint32_t CMediaFrame::setBuffer(const void* buffer, std::uint32_t length, const RawOwnerPtr& owner)
{
    std::uint32_t taken = setBuffer(buffer, length);
    // The owner is stored after the call above because that call clears it.
    if (buffer && rawBacked())
        m_record.rawOwner = owner;
    return taken;
}

std::uint8_t* CMediaFrame::getBuffer() const
{
    if (packetBacked())
        return m_record.frame.getBuffer();
    return rawBacked() ? m_record.rawPointer : nullptr;
}

bool CMediaFrame::resize(std::uint32_t length)
{
    if (packetBacked())
        return m_record.frame.resize(length);
    if (rawBacked()) {
        // Only the recorded length changes; it is not checked against the buffer, so the caller
        // must stay within what the pointer covers.
        m_record.rawLength = length;
        return true;
    }
    return false;
}

std::uint32_t CMediaFrame::size() const
{
    if (packetBacked())
        return m_record.frame.size();
    return rawBacked() && m_record.rawValid ? m_record.rawLength : 0;
}

std::uint32_t CMediaFrame::getChannel() const
{
    // The cast makes this 0xFFFFFFFF, which stands for no channel.
    return packetBacked() ? m_record.frame.getChannel() : static_cast<std::uint32_t>(-1);
}

void CMediaFrame::setChannel(std::uint32_t channel)
{
    if (packetBacked())
        m_record.frame.setChannel(channel);
}

int CMediaFrame::getType() const
{
    return packetBacked() ? m_record.frame.getType() : 0;
}

void CMediaFrame::setType(int letter)
{
    if (packetBacked())
        m_record.frame.setType(letter);
}

std::uint64_t CMediaFrame::getTimeStamp(int index) const
{
    return packetBacked() ? m_record.frame.getTimeStamp(index) : 0;
}

void CMediaFrame::setTimeStamp(std::uint32_t low, std::uint32_t high, int index)
{
    if (packetBacked())
        m_record.frame.setTimeStamp(low, high, index);
}

double CMediaFrame::getTime() const
{
    // A missing time is -1.0, unlike getTimeStamp, which gives 0.
    return packetBacked() ? m_record.frame.getTime() : -1.0;
}

void CMediaFrame::setTime(double seconds)
{
    if (packetBacked())
        m_record.frame.setTime(seconds);
}

std::uint32_t CMediaFrame::getSequence() const
{
    return packetBacked() ? m_record.frame.getSequence() : static_cast<std::uint32_t>(-1);
}

void CMediaFrame::setSequence(std::uint32_t sequence)
{
    if (packetBacked())
        m_record.frame.setSequence(sequence);
}

void CMediaFrame::setFlagByte(std::uint8_t value)
{
    if (packetBacked())
        m_record.frame.setFlagByte(value);
}

void CMediaFrame::setRawInfo(const RawInfo& info)
{
    if (rawBacked())
        m_record.rawInfo = info;
}

CMediaFrame::RawInfo* CMediaFrame::getRawInfo()
{
    // The pointer leads into this object's own record and must not outlive it. Copies of the frame
    // have their own RawInfo, but the words its pointers refer to are shared.
    return rawBacked() ? &m_record.rawInfo : nullptr;
}

} // namespace StreamSvr
} // namespace Orvane
