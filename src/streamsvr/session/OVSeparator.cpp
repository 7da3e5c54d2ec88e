/*
 * Turns the bytes of one connection into text messages and '$' packets, one receive at a time. The
 * caller asks GetBuffer() where to write, receives at most that many bytes and passes their number
 * to separate(), which cuts out what is complete. Both methods choose between the window and the
 * partial frame by the same test, whether m_partial holds a valid frame, so nothing may change it
 * between the two calls.
 */
#include "streamsvr/session/OVSeparator.h"

#include <cstring>

#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

COVSeparator::COVSeparator()
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "COVSeparator create \n");
}

COVSeparator::~COVSeparator() {}

std::uint8_t* COVSeparator::GetBuffer(int* len)
{
    SeparatorStatus& st = *m_status;
    SeparatedPacket& partial = st.m_partial;
    if (partial.frame.valid()) {
        // The payload goes straight into the packet's frame.
        *len = partial.length - static_cast<int>(partial.frame.size());
        return partial.frame.getBuffer() + partial.frame.size();
    }
    *len = 0;
    if (st.m_recv_len > window) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_recv_len:%d is larger than %d\n", static_cast<int>(st.m_recv_len),
                          static_cast<int>(window));
        return nullptr;
    }
    if (st.m_recv_len == window || !st.m_buf) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "StreamSeparator have not enouth buffer to recv! \n");
        return nullptr;
    }
    *len = static_cast<int>(window - st.m_recv_len);
    // New bytes go behind those still held: with 100 held, 3996 may be received.
    return st.m_buf + st.m_recv_len;
}

int COVSeparator::separate(int len)
{
    SeparatorStatus& st = *m_status;
    if (len < 0)
        return -1;
    std::uint32_t& held = st.m_recv_len;
    SeparatedPacket& partial = st.m_partial;
    if (partial.frame.valid()) {
        std::uint32_t size = partial.frame.size() + static_cast<std::uint32_t>(len);
        if (size > static_cast<std::uint32_t>(partial.length))
            return -1;
        // The bytes already lie in the frame, because GetBuffer() handed out its tail; only the
        // size has to grow.
        partial.frame.resize(size);
    } else {
        held += static_cast<std::uint32_t>(len);
    }
    if (held > window) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_recv_len:%d is larger than %d, this: %p\n", static_cast<int>(held),
                          static_cast<int>(window), static_cast<void*>(this));
        return -1;
    }
    st.clearRound();
    int count = 0;
    std::uint8_t* p = st.m_buf;
    // Returns false once initialPackets elements are out. The window branches move p and held past
    // an element before emitting it, so stopping there loses nothing.
    auto emit = [&](const SeparatedPacket& e) {
        st.m_packets[st.m_packet_num++] = e;
        ++count;
        return count < initialPackets;
    };

    for (;;) {
        // Only the first pass can find a partial frame, as the code below either clears it or
        // leaves the loop. Such a round yields at most one packet.
        if (partial.frame.valid()) {
            if (partial.frame.size() == static_cast<std::uint32_t>(partial.length)) {
                emit(partial);
                partial.frame = CMediaFrame();
            }
            break;
        }
        // Past this test the six header bytes can be read without further checks.
        if (held < minHeld)
            break;
        if (*p != '$') {
            if (!isMessageStart(p, held)) {
                char text[CStreamLog::lineSize];
                escape(p, held, text, sizeof text);
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "stream error, buf:%s \n\n", text);
                count = -1;
                break;
            }
            int headerLen = headerEnd(p, held);
            if (headerLen == 0)
                break;
            // Negative or beyond 32 bits fails; a body that cannot fit the
            // window fills it, and the transport then fails the connection.
            std::int64_t body = contentLength(p, headerLen);
            // Taking headerLen off the limit first keeps the sum below within a positive 32-bit
            // value.
            if (body < 0 || body > 0x7FFFFFFF - headerLen) {
                count = -1;
                break;
            }
            std::uint32_t n = static_cast<std::uint32_t>(headerLen + body);
            if (held < n)
                break;
            SeparatedPacket e;
            if (!textElement(e, p, n)) {
                count = -1;
                break;
            }
            p += n;
            held -= n;
            if (!emit(e))
                break;
            continue;
        }
        std::int32_t channel = static_cast<std::int8_t>(p[1]);
        std::int32_t n = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[2]) << 24) |
                                                   (static_cast<std::uint32_t>(p[3]) << 16) |
                                                   (static_cast<std::uint32_t>(p[4]) << 8) | p[5]);
        // The length is big-endian, so 00 00 05 DC gives 1500. With the top bit set it turns
        // negative and is refused here together with 0.
        if (n < 1) {
            count = -1;
            break;
        }
        // The size comes from the peer: refuse before allocating it.
        SeparatedPacket e;
        // A larger size leaves the frame empty, and the next test then rejects it like a failed
        // allocation.
        if (n <= maxPayload)
            e.frame = CMediaFrame(static_cast<std::uint32_t>(n), CMediaFrame::memPacket);
        if (!e.frame.valid() || e.frame.getBuffer() == nullptr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get packet failed, size:%d\n", n);
            count = -1;
            break;
        }
        e.channel = channel;
        e.length = n;
        // Stored before the payload is taken, so that an incomplete one survives the round: with
        // 400 of 1500 bytes in the frame, GetBuffer() next offers the missing 1100.
        partial = e;
        p += headerSize;
        held -= headerSize;
        if (!take(partial.frame, p, held, static_cast<std::uint32_t>(n)))
            break;
        bool more = emit(partial);
        // Without this the next round would count the following header as payload.
        partial.frame = CMediaFrame();
        if (!more)
            break;
    }
    return endRound(count, p, held);
}

} // namespace StreamSvr
} // namespace Orvane
