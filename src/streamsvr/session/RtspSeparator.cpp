/*
 * Turns the bytes of one connection into a list of packets, round by round: GetBuffer offers room,
 * the caller receives into it, and separate is told how many bytes came and cuts them. GetBuffer
 * must run between two receives because it also decides on compacting, adding blocks, merging and
 * changing mode. Offsets and results live in m_status, frame and channel tracking in m_rtp_info.
 * When copy-saving cutting finds a reason to leave its mode it only sets the state word; the next
 * GetBuffer acts on it through merge, so packets cut before that are still delivered.
 */
#include "streamsvr/session/RtspSeparator.h"

#include <algorithm>
#include <cstring>

#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

std::uint8_t* offerNothing(int* len)
{
    *len = 0;
    return nullptr;
}

std::uint8_t* offer(int* len, std::uint8_t* at, std::uint32_t n)
{
    *len = static_cast<int>(n);
    return at;
}

std::int32_t channelOf(const std::uint8_t* p)
{
    // The channel is read as signed, so byte 0xFF becomes -1, the same value that marks text
    // messages.
    return static_cast<std::int8_t>(p[1]);
}

std::uint32_t lengthOf(const std::uint8_t* p)
{
    // Big-endian, without the 4 header bytes: 0x05 0x78 gives 1280 + 120 = 1400, and the unit
    // takes 1404 bytes.
    return (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Resynchronisation over stray bytes: up to the next '$', keeping the last
// 15 bytes when none is found.
std::uint32_t straySkip(const std::uint8_t* p, std::uint32_t held)
{
    // Starts at 1 so that the cutting loops make progress on each pass. With 20 bytes held and no
    // '$', skip stops at 5 and leaves 15; with 16 or fewer held it is 1.
    std::uint32_t skip = 1;
    while (skip + 16 <= held && p[skip] != '$')
        ++skip;
    return skip;
}

} // namespace

CRtspSeparator::CRtspSeparator() : m_rtp_info(new RtpInfo), m_bodyRefusalLogged(false)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspSeparator create, this:%p\n", static_cast<void*>(this));
}

CRtspSeparator::~CRtspSeparator()
{
    delete m_rtp_info;
}

void CRtspSeparator::setCopyOptimizing(bool on)
{
    if (!on) {
        m_rtp_info->copyOptimizing = false;
        m_rtp_info->copyWanted = false;
        return;
    }
    // A standard-mode packet still arriving is completed first.
    if (m_status->m_partial.frame.valid())
        m_rtp_info->copyWanted = true;
    else
        m_rtp_info->copyOptimizing = true;
}

bool CRtspSeparator::copyOptimizing() const
{
    return m_rtp_info->copyOptimizing;
}

int CRtspSeparator::separate(int len)
{
    if (len < 0)
        return -1;
    return m_rtp_info->copyOptimizing ? separateCopySaving(len) : separateStandard(len);
}

std::uint8_t* CRtspSeparator::GetBuffer(int* len)
{
    oldBufferStep();
    RtpInfo& ri = *m_rtp_info;
    // A delayed request for copy-saving takes effect here, before the room is chosen, so the
    // offered buffer already follows the new mode.
    if (ri.copyWanted && !m_status->m_partial.frame.valid()) {
        ri.copyWanted = false;
        ri.copyOptimizing = true;
    }
    return ri.copyOptimizing ? chooseBuffer(len) : IStreamSeparator::GetBuffer(len);
}

int CRtspSeparator::bodyLength(const std::uint8_t* p, int headerLen)
{
    // Compared at full width: a value beyond 32 bits must not pass as its
    // low bits.
    std::int64_t body = contentLength(p, headerLen);
    if (body > maxBody) {
        // A large SDP is a device's choice, not a broken stream: one warning
        // per connection says why the session fails.
        if (!m_bodyRefusalLogged) {
            m_bodyRefusalLogged = true;
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "RTSP body of %lld bytes refused, the limit is %d bytes\n",
                              static_cast<long long>(body), static_cast<int>(maxBody));
        }
        return -1;
    }
    if (body < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "Content-Length(%lld) is invalid, and the value of Content-Length ranges from 0 to %d \n",
                          static_cast<long long>(body), static_cast<int>(maxBody));
        return -1;
    }
    // The cast loses nothing, since only 0 to 7168 gets this far.
    return static_cast<int>(body);
}

int CRtspSeparator::messageLength(const std::uint8_t* p, std::uint32_t held)
{
    int headerLen = headerEnd(p, held);
    if (headerLen == 0)
        return 0;
    int body = bodyLength(p, headerLen);
    // The sum may exceed held, because the body can still be arriving; callers compare the two
    // before they cut. A 120-byte header announcing 300 bytes gives 420 even if only 200 are held.
    return body < 0 ? -1 : headerLen + body;
}

void CRtspSeparator::logStray(const std::uint8_t* p, std::uint32_t held)
{
    CStreamLog* lg = CStreamLog::instance();
    // Tested first so that the bytes are not escaped for a line that would be dropped.
    if (!lg->passes(nullptr, CStreamLog::levelError))
        return;
    char text[CStreamLog::lineSize];
    escape(p, held, text, sizeof text);
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "rtp over rtsp stream error, buf:%s \n", text);
}

int CRtspSeparator::separateStandard(int len)
{
    SeparatorStatus& st = *m_status;
    // A reference, so each subtraction in the loop below updates the status record itself.
    std::uint32_t& held = st.m_recv_len;
    held += static_cast<std::uint32_t>(len);
    if (held > st.m_buf_len) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_recv_len:%d is larger than %d. \n", static_cast<int>(held),
                          static_cast<int>(st.m_buf_len));
        return -1;
    }
    st.clearRound();
    int count = 0;
    std::uint8_t* p = st.m_buf;
    // Stores the element and returns false once the table is full. The loop then stops with the
    // uncut bytes still counted in held.
    auto emit = [&](const SeparatedPacket& e) {
        st.m_packets[st.m_packet_num++] = e;
        ++count;
        return st.m_packet_num < st.m_packet_max_num;
    };

    while (held >= minHeld) {
        SeparatedPacket& partial = st.m_partial;
        // A packet begun in an earlier round comes first, because the bytes at p are its
        // continuation and must not be read as a new header. A packet of 1404 bytes with 1000
        // copied needs 404 more.
        if (partial.frame.valid()) {
            std::uint32_t need = static_cast<std::uint32_t>(partial.length) - partial.frame.size();
            if (!take(partial.frame, p, held, need))
                break;
            bool more = emit(partial);
            // The element has been copied into the table, so dropping this frame ends the partial
            // state and the next pass starts on a new unit.
            partial.frame = CMediaFrame();
            if (!more)
                break;
            continue;
        }
        if (*p != '$') {
            if (!isMessageStart(p, held)) {
                logStray(p, held);
                std::uint32_t skip = straySkip(p, held);
                p += skip;
                held -= skip;
                continue;
            }
            int n = messageLength(p, held);
            if (n < 0) {
                count = -1;
                break;
            }
            // Text is cut only when complete, unlike '$' packets, so an unfinished message stays
            // in the receive buffer.
            if (n == 0 || held < static_cast<std::uint32_t>(n))
                break;
            SeparatedPacket e;
            if (!textElement(e, p, static_cast<std::uint32_t>(n))) {
                count = -1;
                break;
            }
            p += n;
            held -= n;
            if (!emit(e))
                break;
            continue;
        }
        std::uint32_t n = lengthOf(p);
        if (n == 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "rtp over rtsp stream error, len:%d \n", 0);
            count = -1;
            break;
        }
        SeparatedPacket e;
        // Allocated at full size, with the 4 header bytes, before all the data is there. The
        // length can reach 65539, more than the receive buffer holds, so such a packet is filled
        // over several rounds.
        e.frame = CMediaFrame(n + 4, CMediaFrame::memPacket);
        if (!e.frame.valid() || e.frame.getBuffer() == nullptr) {
            count = -1;
            break;
        }
        e.channel = channelOf(p);
        e.length = static_cast<std::int32_t>(n + 4);
        if (!take(e.frame, p, held, n + 4)) {
            st.m_partial = e;
            break;
        }
        if (!emit(e))
            break;
    }
    return endRound(count, p, held);
}

// Notes the channel of a unit that is still incomplete, -1 for text. channelState 1 means a frame
// is open on ri.channel; if it is open on channel 0 and the arriving unit is on channel 2, state 4
// makes the next GetBuffer fall back to standard mode.
void CRtspSeparator::track(std::int32_t channel)
{
    RtpInfo& ri = *m_rtp_info;
    if (ri.channelState == 1 && ri.channel != channel) {
        state() = 4;
    } else {
        ri.channel = channel;
        ri.channelState = 1;
    }
}

void CRtspSeparator::own(const Memory::CPacket& packet)
{
    SeparatorStatus& st = *m_status;
    // The owner is replaced only when the buffer differs, so elements cut from the same buffer in
    // different rounds share one owner.
    if (!st.m_buf_owner || st.m_buf_owner->packet().getBuffer() != packet.getBuffer())
        st.m_buf_owner.reset(new CSeparatorBlock(packet, st.m_words));
}

// Cuts in place: bytes up to m_parsed_len are cut, those from there to m_recv_len are not, and
// m_frame_end marks where the last finished frame ended. Nothing is moved here; chooseBuffer uses
// the three offsets to find room that no open frame occupies.
int CRtspSeparator::separateCopySaving(int len)
{
    SeparatorStatus& st = *m_status;
    RtpInfo& ri = *m_rtp_info;
    st.m_recv_len += static_cast<std::uint32_t>(len);
    st.m_packet_num = 0;
    if (!st.m_buf_owner)
        own(st.m_packet_buf);
    int count = 0;
    auto slot = [&]() -> SeparatedPacket& {
        if (st.m_packet_num >= st.m_packet_max_num)
            st.growPackets();
        return st.m_packets[st.m_packet_num];
    };

    for (;;) {
        // Guards the unsigned subtraction below, which would wrap to a huge length.
        if (st.m_parsed_len > st.m_recv_len) {
            count = -1;
            break;
        }
        std::uint32_t avail = st.m_recv_len - st.m_parsed_len;
        std::uint8_t* p = st.m_buf + st.m_parsed_len;
        if (avail < minHeldCopy) {
            // Bytes of a further unit are waiting, so the position is no longer a clean boundary
            // and chooseBuffer puts off a merge of pending blocks.
            if (avail > 0)
                ri.frameDone = 0;
            break;
        }
        if (*p != '$' && isMessageStart(p, avail)) {
            int n = messageLength(p, avail);
            if (n < 0) {
                count = -1;
                break;
            }
            if (n == 0) {
                // A message split over receives: normal, so not an error line.
                STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "get msg type failed \n");
            }
            if (n == 0 || avail < static_cast<std::uint32_t>(n)) {
                ri.frameDone = 0;
                // When no other channel has an open frame this records -1 as the open channel, so
                // the completed message passes the channel check in the next round.
                track(-1);
                break;
            }
            SeparatedPacket& e = slot();
            if (!textElement(e, p, static_cast<std::uint32_t>(n))) {
                count = -1;
                break;
            }
            st.m_parsed_len += n;
            ++count;
            st.m_frame_end = st.m_parsed_len;
            ri.frameDone = 1;
            // Text arrived inside an open media frame. The message is still counted and delivered,
            // and the round ends so that merge can leave the mode.
            if (ri.channelState == 1 && ri.channel != -1) {
                state() = 4;
                ++st.m_packet_num;
                break;
            }
            ri.channel = -1;
            ri.channelState = 2;
            ++st.m_packet_num;
            // With extra blocks in use the round stops at this boundary, where the next GetBuffer
            // can merge them.
            if (ri.pendingBlocks)
                break;
            if (st.m_packet_num >= st.m_packet_max_num) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_status num: %d\n", static_cast<int>(st.m_packet_max_num));
                st.growPackets();
            }
            continue;
        }
        if (*p != '$') {
            std::uint32_t skip = straySkip(p, avail);
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "rtsp error pos = %d\n", static_cast<int>(skip));
            st.m_parsed_len += skip;
            st.m_frame_end = st.m_parsed_len;
            ri.frameDone = 1;
            continue;
        }
        std::int32_t channel = channelOf(p);
        std::uint32_t n = lengthOf(p);
        if (n == 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "rtp over rtsp stream error, len: %d\n", 0);
            count = -1;
            break;
        }
        // A block holds 32768 bytes, so the largest length that fits is 32764; from 32765 on,
        // state 3 is set.
        if (avail < n + 4) {
            // A packet larger than a block never completes here; standard
            // mode can take it.
            if (n + 4 > ri.blockSize)
                state() = 3;
            ri.frameDone = 0;
            track(channel);
            break;
        }
        SeparatedPacket& e = slot();
        e.frame = CMediaFrame(0, CMediaFrame::memRaw);
        // The element points at the '$' header inside the receive buffer and shares the owner,
        // which keeps that memory alive.
        e.frame.setBuffer(p, n + 4, st.m_buf_owner);
        e.channel = channel;
        e.length = static_cast<std::int32_t>(n + 4);
        st.m_parsed_len += n + 4;
        ri.frameDone = 0;
        ++count;

        // Frame boundaries from the RTP header behind the '$' header; a
        // packet shorter than the fixed header has neither.
        bool marker = false;
        // Time stamp and marker sit in the first 12 bytes of RTP. An RTCP report goes through the
        // same test: its second byte is a type such as 200, which has the top bit set, so it
        // closes its own frame.
        if (n >= 12) {
            const std::uint8_t* rtp = p + 4;
            std::uint32_t ts = (static_cast<std::uint32_t>(rtp[4]) << 24) | (static_cast<std::uint32_t>(rtp[5]) << 16) |
                               (static_cast<std::uint32_t>(rtp[6]) << 8) | rtp[7];
            marker = (rtp[1] & 0x80) != 0;
            // Stamps are kept per channel, and the first packet of a channel has nothing to differ
            // from, so it marks no boundary. If a 1404-byte packet ends at offset 5000 with a new
            // stamp, m_frame_end becomes 3596; a marker then moves it to 5000.
            auto it = ri.lastTimestamp.find(channel);
            if (it != ri.lastTimestamp.end() && it->second != ts) {
                // The previous frame ends before this packet: it opens the
                // next frame, whose decoder keeps it, so no rewind may
                // receive over it.
                st.m_frame_end = st.m_parsed_len - (n + 4);
                ri.frameDone = 1;
            }
            ri.lastTimestamp[channel] = ts;
            if (marker) {
                st.m_frame_end = st.m_parsed_len;
                ri.frameDone = 1;
            }
        }
        // The element carries pointers to the shared words, so a state written through them
        // reaches the next GetBuffer, and the offset just behind its packet.
        CMediaFrame::RawInfo info = {&st.m_words->frameEnd, &st.m_words->state, st.m_parsed_len};
        if (ri.channelState == 1 && ri.channel != channel) {
            state() = 4;
            e.frame.setRawInfo(info);
            ++st.m_packet_num;
            break;
        }
        ri.channel = channel;
        // After a marker the next unit may come on another channel; without one, only the same
        // channel may follow.
        ri.channelState = marker ? 2 : 1;
        e.frame.setRawInfo(info);
        ++st.m_packet_num;
        if (st.m_packet_num >= st.m_packet_max_num) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "packet max num = %d\n", static_cast<int>(st.m_packet_max_num));
            st.growPackets();
        }
        if (marker && ri.pendingBlocks)
            break;
    }
    return count;
}

void CRtspSeparator::oldBufferStep()
{
    RtpInfo& ri = *m_rtp_info;
    if (!ri.oldValid)
        return;
    // The buffer replaced by a merge with blocks is released on the third GetBuffer after it, if
    // no other such merge comes between: the first two calls only raise the counter.
    if (ri.oldCounter >= 2) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, ">>>>>>>clear old_packet_buf: %p <<<<<<\n",
                          static_cast<void*>(ri.oldBuffer.getBuffer()));
        ri.oldBuffer = Memory::CPacket();
        ri.oldValid = false;
        ri.oldCounter = 0;
    } else {
        ++ri.oldCounter;
    }
}

std::uint8_t* CRtspSeparator::chooseBuffer(int* len)
{
    SeparatorStatus& st = *m_status;
    RtpInfo& ri = *m_rtp_info;
    if (!st.m_buf) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "there is no user socket recv buffer \n");
        return offerNothing(len);
    }
    std::uint32_t s = state();
    // Pending blocks are merged at a frame boundary or on any non-zero state; states 3 and 4 need
    // a merge even without blocks, because it performs the fall-back.
    if ((ri.pendingBlocks && (s != 0 || ri.frameDone)) || s == 3 || s == 4)
        return merge(len);
    if (st.m_frame_end == st.m_recv_len && ri.frameDone) {
        // Everything received belongs to finished frames: start over.
        st.m_buf = st.m_packet_buf.getBuffer();
        // Receiving restarts at the front of the main buffer, so elements of finished frames lose
        // their contents with the next receive.
        own(st.m_packet_buf);
        st.m_parsed_len = 0;
        st.m_frame_end = 0;
        st.m_recv_len = 0;
        return offer(len, st.m_buf, st.m_buf_len);
    }
    // Example with a full 32768-byte buffer, m_parsed_len 32000 and m_frame_end 20000: the 768
    // uncut bytes move to the front and 19232 bytes are offered behind them, while the open frame
    // at 20000 to 32000 stays untouched.
    if (st.m_parsed_len > st.m_buf_len - compactMargin || st.m_recv_len == st.m_buf_len) {
        std::uint32_t rest = st.m_recv_len - st.m_parsed_len;
        if (rest >= st.m_frame_end)
            return freshBlock(len);
        // The uncut tail fits in front of the frame in progress.
        if (rest > 0)
            std::memmove(st.m_buf, st.m_buf + st.m_parsed_len, rest);
        st.m_recv_len = rest;
        st.m_parsed_len = 0;
        return offer(len, st.m_buf + rest, st.m_frame_end - rest);
    }
    // All offsets at zero mean an empty buffer. Otherwise the room freed by a compaction has been
    // filled right up to the open frame, and receiving goes on in a new block.
    if (st.m_frame_end == st.m_recv_len) {
        if (st.m_frame_end == 0 && st.m_parsed_len == 0 && st.m_recv_len == 0)
            return offer(len, st.m_buf, st.m_buf_len);
        return freshBlock(len);
    }
    // After a compaction m_frame_end lies ahead of m_recv_len and limits the room, since the open
    // frame starts there; otherwise the room runs to the end of the buffer.
    std::uint32_t n = st.m_frame_end > st.m_recv_len ? st.m_frame_end - st.m_recv_len : st.m_buf_len - st.m_recv_len;
    return offer(len, st.m_buf + st.m_recv_len, n);
}

std::uint8_t* CRtspSeparator::freshBlock(int* len)
{
    SeparatorStatus& st = *m_status;
    RtpInfo& ri = *m_rtp_info;
    if (ri.blocks.size() >= maxPendingBlocks) {
        // A frame that never ends: give up on sparing copies.
        state() = 4;
        return merge(len);
    }
    std::uint32_t rest = st.m_recv_len - st.m_parsed_len;
    Memory::CPacket block(ri.blockSize);
    if (!block.valid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "not enough buffer for using \n");
        return offerNothing(len);
    }
    block.resize(ri.blockSize);
    ri.blocks.push_back(block);
    ri.pendingBlocks = 1;
    st.m_buf_len = ri.blockSize;
    if (rest > st.m_buf_len) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "buffer(%d, %d) too small\n", static_cast<int>(rest),
                          static_cast<int>(st.m_buf_len));
        return offerNothing(len);
    }
    // Only the uncut tail moves. Packets already cut stay in the old block, where their elements
    // point, and the copy must come before m_buf is changed.
    if (rest > 0)
        std::memcpy(block.getBuffer(), st.m_buf + st.m_parsed_len, rest);
    st.m_buf = block.getBuffer();
    own(block);
    st.m_parsed_len = 0;
    // Zero, because no byte of the new block belongs to a finished frame, so none may be received
    // over until a boundary is found.
    st.m_frame_end = 0;
    st.m_recv_len = rest;
    return offer(len, st.m_buf + rest, st.m_buf_len - rest);
}

std::uint8_t* CRtspSeparator::merge(int* len)
{
    SeparatorStatus& st = *m_status;
    RtpInfo& ri = *m_rtp_info;
    std::uint32_t s = state();
    std::uint8_t* result = nullptr;
    if (!ri.blocks.empty()) {
        // The unfinished frame moves along (state 0); a boundary behind the
        // parse offset (left by a compaction) keeps the uncut bytes only.
        std::uint32_t start = s == 0 ? std::min(st.m_frame_end, st.m_parsed_len) : st.m_parsed_len;
        if (start > st.m_recv_len) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "internal error\n");
            return offerNothing(len);
        }
        // With m_recv_len 9000, m_parsed_len 8000 and m_frame_end 6596, state 0 keeps 2404 bytes
        // and m_parsed_len becomes 1404; any other state keeps the 1000 uncut bytes and
        // m_parsed_len becomes 0.
        std::uint32_t keep = st.m_recv_len - start;
        std::uint64_t size = static_cast<std::uint64_t>(ri.blocks.size()) * ri.blockSize + st.m_packet_buf.size();
        if (size > 0xFFFFFFFFu) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "packet length overflow\n");
            return offerNothing(len);
        }
        // Grown so that a frame of that size fits next time, up to the cap:
        // larger frames go on in fresh blocks, which are let go once they
        // are merged.
        if (size > maxBufferBytes)
            size = std::max<std::uint64_t>(maxBufferBytes, static_cast<std::uint64_t>(keep) + ri.blockSize);
        // Three blocks of 32768 bytes and a main buffer of the same size give 131072.
        st.m_buf_len = static_cast<std::uint32_t>(size);
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "now buffer length: %d\n", static_cast<int>(st.m_buf_len));
        ri.keptBlock = ri.blocks.front();
        ri.blocks.clear();
        ri.oldBuffer = st.m_packet_buf;
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "save last packet_buf: %p to old_buf\n",
                          static_cast<void*>(ri.oldBuffer.getBuffer()));
        ri.oldValid = true;
        Memory::CPacket fresh(st.m_buf_len);
        if (!fresh.valid()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "have not enough mem \n");
            return offerNothing(len);
        }
        fresh.resize(st.m_buf_len);
        st.m_packet_buf = fresh;
        // States 0 and 1 go on in copy-saving mode with the larger buffer; any other state ends
        // it.
        if (s != 0 && s != 1)
            ri.copyOptimizing = false;
        // The source may be the last block, which has already left the list and is held by
        // m_buf_owner, so the owner may change only after this copy.
        if (keep > 0)
            std::memcpy(fresh.getBuffer(), st.m_buf + start, keep);
        st.m_buf = fresh.getBuffer();
        if (ri.copyOptimizing)
            own(fresh);
        else
            st.m_buf_owner.reset();
        st.m_recv_len = keep;
        // Packets cut behind the kept start (one that opened the next frame
        // by its time stamp) are already handed over.
        st.m_parsed_len -= start;
        st.m_frame_end = 0;
        result = offer(len, st.m_buf + keep, st.m_buf_len - keep);
    } else if (s == 3 || s == 4) {
        ri.copyOptimizing = false;
        if (st.m_parsed_len > st.m_recv_len) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "internal error for 3\n");
            return offerNothing(len);
        }
        std::uint32_t keep = st.m_recv_len - st.m_parsed_len;
        // Always a new buffer, even with nothing to keep: the elements of
        // an unfinished frame still point into the old one, and standard
        // mode would receive over them.
        ri.blocks.push_back(st.m_packet_buf);
        Memory::CPacket fresh(st.m_buf_len);
        if (!fresh.valid()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "%d is larger than the available packet buffer",
                              static_cast<int>(st.m_buf_len));
            return offerNothing(len);
        }
        fresh.resize(st.m_buf_len);
        if (keep > 0)
            std::memcpy(fresh.getBuffer(), st.m_buf + st.m_parsed_len, keep);
        st.m_packet_buf = fresh;
        st.m_buf = fresh.getBuffer();
        st.m_buf_owner.reset();
        // Standard mode reads from the start of m_buf and ignores m_parsed_len, so only uncut
        // bytes may remain; otherwise packets would be delivered twice.
        st.m_recv_len = keep;
        st.m_parsed_len = 0;
        st.m_frame_end = 0;
        result = offer(len, st.m_buf + keep, st.m_buf_len - keep);
    } else {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "internal error \n");
        return offerNothing(len);
    }
    // Cleared together once the new buffer is in place: a state left at 3 or 4, or a pendingBlocks
    // left set, could bring a later call back here with nothing to merge.
    ri.pendingBlocks = 0;
    ri.frameDone = 0;
    state() = 0;
    return result;
}

} // namespace StreamSvr
} // namespace Orvane
