/*
 * Presents one frame as two consecutive pieces of bytes, the head packet and then the frame data,
 * behind a single read offset. A reader takes getBuffer() and remaining() for the current piece,
 * consumes bytes with skip() and goes on until remaining() is 0. Level, sequence, channel, time
 * and type go to the wrapped frame, while the attribute and the push time live only in this
 * object.
 */
#include "streamsvr/session/NAAMediaFrameImpl.h"

namespace Orvane {
namespace StreamSvr {

CNAAMediaFrameImpl::CNAAMediaFrameImpl(const CMediaFrame& frame)
    : m_frame(frame), m_attribute(0), m_offset(0), m_pushTime(0)
{
}

CNAAMediaFrameImpl::~CNAAMediaFrameImpl() {}

int CNAAMediaFrameImpl::headLength(Stream::CMediaFrame& head)
{
    head = m_frame.getHeadPacket();
    return head.valid() ? static_cast<int>(head.size()) : 0;
}

const std::uint8_t* CNAAMediaFrameImpl::getBuffer()
{
    Stream::CMediaFrame head;
    int h = headLength(head);
    const std::uint8_t* data = static_cast<const std::uint8_t*>(m_frame.getBuffer());
    if (h > 0 && static_cast<unsigned>(m_offset) < static_cast<unsigned>(h))
        return head.getBuffer() + m_offset;
    if (data == nullptr)
        return nullptr;
    // The offset counts from the start of the head, so the head's length is taken off: with a
    // 12-byte head and offset 20, reading goes on at data byte 8.
    return data + (m_offset - h);
}

int CNAAMediaFrameImpl::size()
{
    Stream::CMediaFrame head;
    return headLength(head) + static_cast<int>(m_frame.size());
}

void CNAAMediaFrameImpl::setLevel(int level) { m_frame.setLevel(level); }
void CNAAMediaFrameImpl::setSequence(std::uint32_t seq) { m_frame.setSequence(seq); }
void CNAAMediaFrameImpl::setChannel(int channel) { m_frame.setChannel(static_cast<std::uint32_t>(channel)); }
void CNAAMediaFrameImpl::setAttribute(int attribute) { m_attribute = attribute; }
// The value passes through a double, which is exact for whole numbers up to 2 to the power of 53.
void CNAAMediaFrameImpl::setTimeStamp(std::uint64_t ts) { m_frame.setTime(static_cast<double>(ts)); }
void CNAAMediaFrameImpl::setPushTime(std::uint64_t ms) { m_pushTime = ms; }
int CNAAMediaFrameImpl::getLevel() { return m_frame.getLevel(); }
int CNAAMediaFrameImpl::getSequence() { return static_cast<int>(m_frame.getSequence()); }
int CNAAMediaFrameImpl::getChannel() { return static_cast<int>(m_frame.getChannel()); }
int CNAAMediaFrameImpl::getAttribute() { return m_attribute; }
std::uint64_t CNAAMediaFrameImpl::getTimeStamp() { return static_cast<std::uint64_t>(static_cast<std::int64_t>(m_frame.getTime())); }
std::uint64_t CNAAMediaFrameImpl::getPushTime() { return m_pushTime; }

int CNAAMediaFrameImpl::skip(int n)
{
    int total = size();
    // Adding in 64 bits keeps a large n from overflowing before the offset is clamped to the end.
    if (static_cast<std::int64_t>(m_offset) + n >= total)
        m_offset = total;
    else
        m_offset += n;
    // Moving back never goes before the first byte.
    if (m_offset < 0)
        m_offset = 0;
    return m_offset;
}

bool CNAAMediaFrameImpl::valid() { return m_frame.valid(); }
void CNAAMediaFrameImpl::setType(int letter) { m_frame.setType(letter); }
CMediaFrame* CNAAMediaFrameImpl::getFrame() { return &m_frame; }

int CNAAMediaFrameImpl::remaining()
{
    Stream::CMediaFrame head;
    int h = headLength(head);
    int d = static_cast<int>(m_frame.size());
    // Inside the head only the head's bytes are contiguous.
    if (h > 0 && static_cast<unsigned>(m_offset) < static_cast<unsigned>(h))
        return h - m_offset;
    // With a 12-byte head and 1000 data bytes, offset 12 gives 1000 and offset 1012 gives 0.
    return d + h - m_offset;
}

} // namespace StreamSvr
} // namespace Orvane
