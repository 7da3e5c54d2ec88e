/*
 * Cuts one frame into a chain of packet nodes with the cutter for its encode type, then writes the
 * nodes out one at a time as RTP packets, each with a 12-byte header and, where due, a header
 * extension. PutFrame builds the chain and sets the time that all packets of the frame share. A
 * caller then repeats GetPacketLen, GetPacket and NextPacket until NextPacket returns -1. The
 * sequence number runs on from frame to frame, while the chain, count and index belong to the
 * latest frame cut.
 */
#include "streamsvr/format/Frame2Rtp.h"

#include <cstring>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/stmp/StmpTable.h"

namespace Orvane {
namespace StreamSvr {

CFrame2Rtp::CFrame2Rtp()
    : m_encType(0), m_ssrc(0), m_pt(0), m_seq(0), m_tsBase(0), m_clock(90000), m_elapsed(0), m_origin(0),
      m_originSet(false), m_current(nullptr), m_count(0), m_index(0), m_flags(0), m_unsupported(0), m_frameType(0)
{
    // The zeroed node has no successor, so the destructor can release the chain even when no frame
    // was ever cut.
    std::memset(&m_first, 0, sizeof m_first);
    std::memset(m_ext, 0, sizeof m_ext);
    std::memset(m_assist, 0, sizeof m_assist);
}

CFrame2Rtp::~CFrame2Rtp()
{
    g_stmp.RtpNodeFree(&m_first);
}

std::uint32_t CFrame2Rtp::rtpTimestamp(std::uint32_t base, std::int64_t elapsedMs, std::uint32_t clockRate)
{
    // Multiplying before dividing keeps the fraction: 10 ms at 44100 Hz is 441000 / 1000 = 441
    // ticks, where a rounded 44 ticks per millisecond would give 440.
    std::int64_t ticks = elapsedMs * static_cast<std::int64_t>(clockRate) / 1000;
    // The cut to 32 bits makes the timestamp wrap, so base 0xFFFFFFFF plus 2 ticks is 1.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(ticks));
}

std::uint32_t CFrame2Rtp::writtenLength(std::uint32_t dataLength, std::uint32_t extensionLength)
{
    return rtpHeaderSize + extensionLength + dataLength;
}

int CFrame2Rtp::setRtpParam(std::uint32_t ssrc, std::uint8_t payloadType, std::uint16_t seq,
                            std::uint32_t timestampBase, std::uint32_t clockRate)
{
    m_ssrc = ssrc;
    m_pt = payloadType;
    m_seq = seq;
    m_tsBase = timestampBase;
    m_clock = clockRate;
    m_elapsed = 0;
    m_origin = 0;
    // The next PutFrame takes its own time as the origin, so that frame is stamped with exactly
    // timestampBase.
    m_originSet = false;
    return 0;
}

std::uint32_t CFrame2Rtp::currentTimestamp() const
{
    return rtpTimestamp(m_tsBase, m_elapsed, m_clock);
}

int CFrame2Rtp::getRtpParam(std::uint32_t* ssrc, std::uint8_t* payloadType, std::uint16_t* seq,
                            std::uint32_t* timestamp, std::uint32_t* clockRate) const
{
    if (ssrc)
        *ssrc = m_ssrc;
    if (payloadType)
        *payloadType = m_pt;
    // This is the number the next written packet will carry, because GetPacket advances it after
    // use.
    if (seq)
        *seq = m_seq;
    if (timestamp)
        *timestamp = currentTimestamp();
    if (clockRate)
        *clockRate = m_clock;
    return 0;
}

int CFrame2Rtp::setExtension(std::uint32_t flags, const std::uint8_t* extension, std::uint32_t length)
{
    // Checked before anything is stored, so a refused call leaves the flags and the earlier bytes
    // as they were.
    if ((flags & 1) && (!extension || length < extensionSize)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Rtp::setExtension extension of %u bytes refused\n",
                          length);
        return -1;
    }
    // Flags accumulate: once bit 0 is set, a later call without it does not clear it, and can
    // still replace the 16 bytes.
    m_flags |= flags;
    if ((m_flags & 1) && extension && length >= extensionSize)
        std::memcpy(m_ext, extension, extensionSize);
    return 0;
}

int CFrame2Rtp::PutFrame(const std::uint8_t* data, int length, int encType, std::uint64_t time, int frameType)
{
    if (!data || length <= 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "len = %d is invalid\n", length);
        return -1;
    }
    int r = -1;
    switch (encType) {
    case rtpEncH264:
    case rtpEncH264Svc:
        r = g_stmp.RtpCutH264(&m_first, data, length, frameType, encType == rtpEncH264Svc ? 1 : 0);
        break;
    case rtpEncMpeg4:
        r = g_stmp.RtpCutMpeg4(&m_first, data, length, 1440);
        break;
    case rtpEncJpeg:
        r = g_stmp.RtpCutJpeg(&m_first, data, length);
        break;
    case rtpEncMp2t:
        // 1316 is 7 x 188, a whole number of transport stream packets.
        r = g_stmp.RtpCutFrame(&m_first, data, length, 1316);
        break;
    case rtpEncAssist:
        m_assist[0] = static_cast<std::uint8_t>(frameType);
        r = g_stmp.RtaCutAssistFrame(&m_first, data, length, m_assist);
        break;
    case rtpEncData:
    case rtpEncOwnVideo:
    case rtpEncG711:
    case rtpEncOwnAudio:
        r = g_stmp.RtpCutFrame(&m_first, data, length, 1440);
        break;
    case rtpEncH265:
        r = g_stmp.RtpCutH265(&m_first, data, length);
        break;
    case rtpEncMpa:
        r = g_stmp.RtpCutMpa(&m_first, data, length);
        break;
    case rtpEncAac:
        r = g_stmp.RtpCutAac(&m_first, data, length);
        break;
    case rtpEncL16:
        // Cut over a private copy: the samples are swapped in place.
        m_l16 = CMediaFrame(static_cast<std::uint32_t>(length), CMediaFrame::memPacket);
        if (!m_l16.valid() || !m_l16.resize(static_cast<std::uint32_t>(length)) || !m_l16.getBuffer()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "not enough mem, len = %d\n", length);
            return -1;
        }
        // The copy is held in a member because the nodes refer to it after this call returns.
        std::memcpy(m_l16.getBuffer(), data, static_cast<std::size_t>(length));
        r = g_stmp.RtpCutL16(&m_first, m_l16.getBuffer(), length, frameType);
        break;
    default:
        ++m_unsupported;
        if (m_unsupported <= 1)
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "not support encType(%d), num = %d\n", encType,
                              m_unsupported);
        return -1;
    }
    if (r <= 0) {
        if (m_unsupported == 0)
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Rtp::PutFrame error for encType = %d, ret = %d\n",
                              encType, r);
        // After a failed cut the getters report 0 and GetPacket writes nothing, so packets of a
        // previous frame are not sent again.
        m_current = nullptr;
        m_count = 0;
        return -1;
    }
    m_encType = encType;
    m_count = r;
    m_frameType = frameType;
    m_current = &m_first;
    m_index = 0;
    // A first frame at time 0 is an origin like any other.
    if (!m_originSet) {
        m_origin = time;
        m_originSet = true;
    }
    // The unsigned difference is read as signed, so a frame older than the origin steps back:
    // origin 1000 and time 960 give -40 ms, or -3600 ticks at 90 kHz.
    m_elapsed = static_cast<std::int64_t>(time - m_origin);
    return 0;
}

int CFrame2Rtp::GetPacketNum()
{
    return m_count;
}

// GetPacketLen sizes the packet with this result and GetPacket lays it out by the same result, so
// the two must agree for a given node.
std::uint32_t CFrame2Rtp::extensionLengthOf(const StmpRtpNode* node) const
{
    // A node with a prefix carries its own header extension (the JPEG SOF0
    // segment); only one extension fits a packet.
    if (node->prefixLen > 0)
        return 0;
    if (m_flags & 1)
        return m_encType == rtpEncJpeg ? extensionSize + 4 : extensionSize;
    // These two frame types carry an extension even when the caller supplied none; GetPacket then
    // fills in its header.
    if (m_frameType == frame2PacketOwnI || m_frameType == frame2PacketOwnP)
        return extensionSize;
    return 0;
}

std::uint32_t CFrame2Rtp::GetPacketLen()
{
    if (!m_current || m_index < 0 || m_index >= m_count)
        return 0;
    return writtenLength(static_cast<std::uint32_t>(g_stmp.RtpNodeLength(m_current)),
                         extensionLengthOf(m_current));
}

std::uint32_t CFrame2Rtp::GetPacket(std::uint8_t* b, std::uint32_t capacity)
{
    std::uint32_t len = GetPacketLen();
    // A refused call uses up no sequence number, so the caller can retry with a larger buffer.
    if (!b || len == 0 || capacity < len)
        return 0;
    b[0] = 0x80;
    // The marker bit goes on the last packet of the frame: with 3 packets, index 2 sets 0x80.
    b[1] = static_cast<std::uint8_t>((m_index == m_count - 1 ? 0x80 : 0) | (m_pt & 0x7F));
    putBe16(b + 2, m_seq);
    // The number moves on with each write, not in NextPacket, so writing the same packet twice
    // uses two numbers. It wraps from 65535 to 0.
    ++m_seq;
    putBe32(b + 4, currentTimestamp());
    putBe32(b + 8, m_ssrc);
    std::uint32_t x = extensionLengthOf(m_current);
    if (x > 0) {
        std::uint8_t* e = b + rtpHeaderSize;
        std::memcpy(e, m_ext, extensionSize);
        bool own = m_frameType == frame2PacketOwnI || m_frameType == frame2PacketOwnP;
        // Without caller bytes the extension header is made here: a 4-byte header and 3 words of 4
        // bytes fill the 16.
        if (!(m_flags & 1)) {
            putBe16(e, 0xABAC);
            putBe16(e + 2, 3);
        }
        // The last two bytes are overwritten for these types, also in an extension the caller
        // supplied.
        if (own)
            putBe16(e + 14, static_cast<std::uint16_t>(m_frameType));
        if (x == extensionSize + 4) {
            // The JPEG form adds one word, so the count becomes 4 and the extension takes 4 + 16 =
            // 20 bytes.
            putBe16(e + 2, 4);
            putBe16(e + 16, 0xFFD8);
            putBe16(e + 18, 0x0002);
        }
        b[0] |= 0x10;
    }
    int prefix = 0;
    // A node's prefix is itself the header extension, so the X bit must be set here although x is
    // 0 for such a node.
    g_stmp.RtpNodeCopy(m_current, b + rtpHeaderSize + x, &prefix);
    if (prefix)
        b[0] |= 0x10;
    return len;
}

int CFrame2Rtp::NextPacket()
{
    // The index test ends the walk at the count the cutter returned, even if further nodes are
    // linked. Clearing the current node makes the length getters return 0.
    if (!m_current || !m_current->next || m_index >= m_count - 1) {
        m_current = nullptr;
        return -1;
    }
    m_current = m_current->next;
    ++m_index;
    return 0;
}

std::uint32_t CFrame2Rtp::GetTotalLen()
{
    if (!m_current)
        return 0;
    std::uint32_t total = 0;
    // Counting starts at the first node, so the total covers the whole frame however many packets
    // have been read.
    const StmpRtpNode* node = &m_first;
    for (int i = 0; i < m_count && node; ++i, node = node->next)
        total += writtenLength(static_cast<std::uint32_t>(g_stmp.RtpNodeLength(node)), extensionLengthOf(node));
    return total;
}

} // namespace StreamSvr
} // namespace Orvane
