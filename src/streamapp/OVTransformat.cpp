/*
 * Converts between own frames and the same frames with a '$' head, one frame at a time. putPacket
 * stores a frame and, towards the interleaved form, builds its head; getPacket hands the frame out
 * once and empties the slot. In the other direction getPacket also reads type, sequence and time
 * from the frame's own header. The time stamp is a running value per channel, so each channel's
 * frames have to come through in order.
 */
#include "streamapp/OVTransformat.h"

#include <cstring>

#include "infra/Time.h"
#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/OvFrameHeader.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CMediaFrame;
using StreamSvr::CStreamLog;

COVTransformat::COVTransformat(int srcType, int dstType)
    : m_src_type(static_cast<std::uint32_t>(srcType)), m_dst_type(static_cast<std::uint32_t>(dstType))
{
    // A stamp of 0 marks a channel that has not seen a frame yet; readOwnHeader then takes the
    // start value from the frame's date.
    std::memset(m_timeStamp, 0, sizeof m_timeStamp);
    std::memset(m_lastMs, 0, sizeof m_lastMs);
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "COVTransformat create! src_type:%d >> dst_type:%d\n", srcType,
                      dstType);
}

// Returns 1 when a frame is stored, 0 when it is passed over and -1 on error. Only after 1 is
// there a new frame for getPacket.
int COVTransformat::putPacket(int index, const CMediaFrame& frame)
{
    if (!frame.valid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "frame is invalid\n");
        return -1;
    }
    bool toInterleaved = m_src_type == StreamSvr::packetOwnFrames && m_dst_type == StreamSvr::packetOwnInterleaved;
    if (!toInterleaved) {
        // A frame that starts with '$' is skipped without touching the stored one. The test comes
        // before the length check because such a piece may be shorter than a basic header.
        const std::uint8_t* p = frame.getBuffer();
        if (frame.size() > 0 && p && p[0] == '$')
            return 0;
        // getPacket reads the basic header.
        if (!p || frame.size() < minOwnFrame) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "own frame too short, len:%u\n", frame.size());
            return -1;
        }
    }
    if (m_output.valid())
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "frame has't been fetched yet, will be dropped\n");
    // Both slots are emptied together, so an old head can't end up in front of a new frame.
    m_output = CMediaFrame();
    m_head = Stream::CMediaFrame();
    if (toInterleaved) {
        Stream::CMediaFrame head(headSize);
        // The head is '$', a channel byte of twice the index and the frame size in 4 big-endian
        // bytes. Index 1 with 300 bytes gives '$', 2, 0, 0, 1, 44.
        std::uint8_t bytes[headSize] = {'$', static_cast<std::uint8_t>(index * 2)};
        StreamSvr::putBe32(bytes + 2, frame.size());
        if (!head.valid() || head.putBuffer(bytes, headSize) != headSize) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "frame is invalid, Packet Memory is unsufficient\n");
            return -1;
        }
        m_head = head;
    }
    m_output = frame;
    return 1;
}

// The index is checked before the slot is emptied, so a call with a bad index does not lose the
// frame. It also bounds the per-channel arrays.
int COVTransformat::getPacket(int index, CMediaFrame& out)
{
    if (!m_output.valid() || index < 0 || index >= channels)
        return -1;
    out = m_output;
    m_output = CMediaFrame();
    if (m_head.valid()) {
        out.setHeadPacket(m_head);
        m_head = Stream::CMediaFrame();
    }
    if (m_src_type == StreamSvr::packetOwnFrames && m_dst_type == StreamSvr::packetOwnInterleaved)
        return 0;
    readOwnHeader(index, out);
    return 0;
}

// Needs a buffer of at least minOwnFrame bytes, which putPacket has checked; the furthest byte
// read is 21.
void COVTransformat::readOwnHeader(int channel, CMediaFrame& out)
{
    const std::uint8_t* p = out.getBuffer();
    std::uint8_t type = p[4], sub = p[5];
    int letter = 0;
    switch (type) {
    case StreamSvr::ovFrameAudio: letter = 'A'; break;
    case StreamSvr::ovFrameP: letter = sub == 1 ? 2 : 'P'; break;
    case StreamSvr::ovFrameI: letter = sub == 1 ? 1 : 'I'; break;
    case StreamSvr::ovFrameJpeg: letter = 'J'; break;
    case StreamSvr::ovFrameAssist: letter = sub == 6 ? 'W' : sub == 0 ? 'M' : sub == 5 ? 'X' : 0; break;
    default: break;
    }
    // An unknown type or subtype leaves the type that the frame came with.
    if (letter)
        out.setType(letter);
    out.setSequence(StreamSvr::getLe32(p + 8));

    // The date is packed into 32 bits: 6 for the year from 2000, 4 month, 5 day, 5 hour, 6 minute,
    // 6 second. 0x60CAA51E gives 24, 3, 5, 10, 20, 30, which is 2024-03-05 10:20:30.
    std::uint32_t dt = StreamSvr::getLe32(p + 16);
    Infra::CTime local(static_cast<int>(dt >> 26) + 2000, static_cast<int>((dt >> 22) & 0x0F),
                       static_cast<int>((dt >> 17) & 0x1F), static_cast<int>((dt >> 12) & 0x1F),
                       static_cast<int>((dt >> 6) & 0x3F), static_cast<int>(dt & 0x3F));
    std::int64_t seconds = local.makeTime();
    std::uint16_t ms = StreamSvr::getLe16(p + 20);
    // Only the first frame takes the date into its stamp; later ones add the difference of the
    // millisecond fields. From 65500 to 20 the field has wrapped, and the stamp grows by 20 +
    // 65536 - 65500 = 56.
    std::uint64_t& stamp = m_timeStamp[channel];
    std::uint16_t& last = m_lastMs[channel];
    // The millisecond field is 16 bits wide and wraps at 65536.
    if (stamp == 0)
        stamp = static_cast<std::uint64_t>(seconds) * 1000 + ms;
    else if (ms >= last)
        stamp += ms - last;
    else
        stamp += static_cast<std::uint64_t>(ms) + 65536 - last;
    last = ms;
    // The 64-bit stamp is passed as its low and high halves, while setTime gets the header's own
    // date in whole seconds.
    out.setTimeStamp(static_cast<std::uint32_t>(stamp), static_cast<std::uint32_t>(stamp >> 32), 0);
    out.setTime(static_cast<double>(seconds));
}

} // namespace StreamApp
} // namespace Orvane
