/*
 * Turns one H.264 or AAC frame at a time into RTMP chunks without copying the payload first.
 * PutFrame builds small tag headers in members, and chunkMessage describes each chunk in a node of
 * a reusable linked list, as header bytes plus pointers into those members and the caller's
 * payload. GetOutputSize and makebuf then walk the list, and makebuf writes the bytes out. The
 * payload must therefore stay valid and unchanged until makebuf has drained the frame, and the
 * next PutFrame discards whatever is left.
 */
#include "streamapp/Frame2Rtmp.h"

#include <cstring>
#include <new>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/stmp/NalUnits.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

namespace {

// The list starts with 60 nodes, one per chunk, and grows by 10 when a frame needs more. Added
// nodes are kept for later frames.
enum { initialNodes = 60, growNodes = 10 };
// The message length field of a chunk header has 24 bits.
const std::uint32_t maxBodySize = 0xFFFFFF;
// In the 24-bit time field this value means that the real time follows in four more bytes, so a
// time equal to it also takes the long form.
const std::uint32_t maxTimeField = 0xFFFFFF;

void putBe24(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
}

// The top two bits of the first byte hold fmt. Ids below 64 fit in the low six bits, where 0
// instead announces one more id byte and 1 announces two, so csid must be at least 2. The longer
// forms carry the id less 64, low byte first: csid 400 gives 336 (0x150), sent as 50 01. Returns
// the number of bytes written.
int writeBasicHeader(std::uint8_t* out, int fmt, std::int32_t csid)
{
    std::uint8_t f = static_cast<std::uint8_t>(fmt << 6);
    if (csid < 64) {
        out[0] = static_cast<std::uint8_t>(f | csid);
        return 1;
    }
    std::uint32_t id = static_cast<std::uint32_t>(csid - 64);
    if (csid < 320) {
        out[0] = f;
        out[1] = static_cast<std::uint8_t>(id);
        return 2;
    }
    out[0] = static_cast<std::uint8_t>(f | 1);
    out[1] = static_cast<std::uint8_t>(id);
    out[2] = static_cast<std::uint8_t>(id >> 8);
    return 3;
}

// AudioSpecificConfig of AAC-LC, one channel, by sample rate.
void aacConfig(std::uint32_t rate, std::uint8_t* out)
{
    static const std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
    // A rate missing from the table is described as 44100 Hz, index 4.
    int index = 4;
    for (int i = 0; i < 13; ++i)
        if (kRates[i] == rate)
            index = i;
    // The 16 bits are five for the object type (2), four for the rate index, four for the channel
    // count (1) and three zeros. For 8000 Hz the index is 11, which gives 15 88.
    out[0] = static_cast<std::uint8_t>(0x10 | (index >> 1));
    out[1] = static_cast<std::uint8_t>(((index & 1) << 7) | 0x08);
}

std::uint8_t soundByte(std::uint32_t rate)
{
    // The top four bits are 10 for AAC, followed by the rate class, the 16-bit sample flag and a
    // clear stereo bit. 16000 Hz falls in class 0x08 and gives 0xAA.
    std::uint8_t code = rate <= 5500 ? 0x00 : rate <= 11000 ? 0x04 : rate <= 22000 ? 0x08 : 0x0C;
    return static_cast<std::uint8_t>(0xA0 | code | 0x02);
}

// Start of the first 00 00 00 in [p, end), or end.
const std::uint8_t* threeZeros(const std::uint8_t* p, const std::uint8_t* end)
{
    while (end - p >= 3) {
        // The search stops two bytes short of end so that q[1] and q[2] can be read.
        const void* z = std::memchr(p, 0, static_cast<std::size_t>(end - p - 2));
        if (!z)
            return end;
        const std::uint8_t* q = static_cast<const std::uint8_t*>(z);
        if (q[1] == 0 && q[2] == 0)
            return q;
        p = q + 1;
    }
    return end;
}

} // namespace

CFrame2Rtmp::CFrame2Rtmp()
    : m_list(buildList(initialNodes)), m_tail(nullptr), m_cursor(nullptr), m_chunkCount(0), m_chunkIndex(0),
      m_videoConfigLength(0), m_nalCount(0), m_lastVideo(0), m_lastAudio(0), m_chunkSize(defaultChunkSize),
      m_absoluteTime(noTime), m_sampleRate(0)
{
    std::memset(&m_packet, 0, sizeof m_packet);
    std::memset(m_videoStart, 0, sizeof m_videoStart);
    std::memset(m_videoConfig, 0, sizeof m_videoConfig);
    std::memset(m_naluHeader, 0, sizeof m_naluHeader);
    std::memset(m_nals, 0, sizeof m_nals);
    std::memset(m_audioStart, 0, sizeof m_audioStart);
    std::memset(m_audioHeader, 0, sizeof m_audioHeader);
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "create CFrame2Rtmp \n");
}

CFrame2Rtmp::~CFrame2Rtmp()
{
    freeList(m_list);
}

// Allocates the nodes as one array and links them in order. Only the last node records the array's
// address in block, which tells freeList where an array ends. Null for a count of zero or less, or
// when memory runs out.
RtmpNode* CFrame2Rtmp::buildList(int count)
{
    if (count <= 0)
        return nullptr;
    RtmpNode* block = new (std::nothrow) RtmpNode[static_cast<std::size_t>(count)];
    if (!block)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        clearNode(&block[i]);
        block[i].next = i + 1 < count ? &block[i + 1] : nullptr;
        block[i].block = nullptr;
    }
    block[count - 1].block = block;
    return block;
}

// Links a new array behind last instead of reallocating, so nodes already in use keep their
// addresses.
RtmpNode* CFrame2Rtmp::expandList(RtmpNode* last, int count)
{
    RtmpNode* added = buildList(count);
    if (!added) {
        STREAMSVR_LOG(CStreamLog::levelError, "expand_list failed \n");
        return nullptr;
    }
    if (last)
        last->next = added;
    return added;
}

void CFrame2Rtmp::freeList(RtmpNode* head)
{
    while (head) {
        // Read before the delete, because the node that holds block lies inside the array it
        // frees. By then the walk has passed the array's other nodes.
        RtmpNode* next = head->next;
        if (head->block)
            delete[] head->block;
        head = next;
    }
}

// Leaves next and block alone, since they belong to the list and not to the chunk.
void CFrame2Rtmp::clearNode(RtmpNode* node)
{
    node->headerLength = 0;
    node->extra = nullptr;
    node->extraLength = 0;
    node->mode = 0;
    node->pieceCount = 0;
}

std::uint32_t CFrame2Rtmp::nodeSize(const RtmpNode* node)
{
    std::uint32_t n = node->headerLength + node->extraLength;
    for (int i = 0; i < node->pieceCount; ++i)
        n += node->pieces[i].length;
    return n;
}

// Writes the chunk header, the tag header part and the payload pieces in that order and returns
// the byte count. Errors are -1 for a null argument, -5 for an unknown mode, -2 for no room for
// the headers, -3 for no room for a piece and -4 for a missing NAL record. With -3 or -4 part of
// the chunk may already be in the buffer.
int CFrame2Rtmp::copyNode(const RtmpNode* node, std::uint8_t* buffer, std::uint32_t bufferLength)
{
    if (!node || !buffer)
        return -1;
    if (node->mode < RtmpNode::modeStartTag || node->mode > RtmpNode::modeAudio)
        return -5;
    std::uint32_t head = node->headerLength + node->extraLength;
    if (bufferLength < head)
        return -2;
    std::memcpy(buffer, node->header, node->headerLength);
    if (node->extraLength)
        std::memcpy(buffer + node->headerLength, node->extra, node->extraLength);
    std::uint32_t off = head;
    for (int i = 0; i < node->pieceCount; ++i) {
        const RtmpPiece& pc = node->pieces[i];
        // off never exceeds bufferLength here, so the unsigned subtraction cannot wrap.
        if (bufferLength - off < pc.length)
            return -3;
        // A video piece points to a NAL record, and its offset counts over the four length bytes
        // and the unit as if they were one buffer. With offset 2 and length 10, two prefix bytes
        // are copied, then eight bytes from the start of the unit.
        if (node->mode == RtmpNode::modeVideo) {
            const RtmpNalRecord* r = static_cast<const RtmpNalRecord*>(pc.ptr);
            if (!r)
                return -4;
            std::uint32_t pos = pc.offset, left = pc.length;
            if (pos < 4) {
                std::uint32_t n = 4 - pos < left ? 4 - pos : left;
                std::memcpy(buffer + off, r->prefix + pos, n);
                off += n;
                pos += n;
                left -= n;
            }
            if (left)
                std::memcpy(buffer + off, r->nal + (pos - 4), left);
            off += left;
        } else {
            std::memcpy(buffer + off, static_cast<const std::uint8_t*>(pc.ptr) + pc.offset, pc.length);
            off += pc.length;
        }
    }
    return static_cast<int>(off);
}

// After the basic header, type 0 has 11 bytes, type 1 has 7, type 2 has 3 and type 3 none, plus
// four for an extended time. Type 3 returns before the extended time, which chunkMessage appends
// itself for continuation chunks.
int CFrame2Rtmp::writeChunkHeader(std::uint8_t* out, const RtmpPacket& msg)
{
    int n = writeBasicHeader(out, msg.chunkType, msg.chunkStreamId);
    if (msg.chunkType == 3)
        return n;
    bool extended = msg.timeStamp >= maxTimeField;
    putBe24(out + n, extended ? maxTimeField : static_cast<std::uint32_t>(msg.timeStamp));
    n += 3;
    if (msg.chunkType <= 1) {
        putBe24(out + n, msg.bodySize);
        out[n + 3] = msg.messageType;
        n += 4;
    }
    if (msg.chunkType == 0) {
        // Unlike the length and time fields, the message stream id goes out low byte first.
        StreamSvr::putLe32(out + n, msg.messageStreamId);
        n += 4;
    }
    if (extended) {
        // Only the low 32 bits are sent, so longer times wrap round.
        StreamSvr::putBe32(out + n, static_cast<std::uint32_t>(msg.timeStamp));
        n += 4;
    }
    return n;
}

void CFrame2Rtmp::SetAbsoluteTime(std::uint64_t ms)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "CFrame2Rtmp SetAbsoluteTime :%llu \n",
                      static_cast<unsigned long long>(ms));
    m_absoluteTime = ms;
}

// Forgets the previous frame's chunks but keeps the nodes. Nodes beyond m_chunkCount still hold
// old contents, so a walk over the list must stop at that count and not wait for a null next.
void CFrame2Rtmp::reset()
{
    std::memset(&m_packet, 0, sizeof m_packet);
    m_chunkCount = 0;
    m_chunkIndex = 0;
    m_tail = nullptr;
    m_cursor = m_list;
    m_nalCount = 0;
}

RtmpNode* CFrame2Rtmp::takeNode()
{
    // A null m_tail means that no node is taken yet, so the head comes first. After that nodes are
    // reused in order, and new ones are added only at the list's end.
    RtmpNode* node = m_tail ? m_tail->next : m_list;
    if (!node) {
        node = m_tail ? expandList(m_tail, growNodes) : nullptr;
        if (!node)
            return nullptr;
    }
    clearNode(node);
    m_tail = node;
    ++m_chunkCount;
    return node;
}

// Cuts a message body, tagHeader followed by the items, into chunks of at most m_chunkSize bytes,
// one node each: 300 bytes at chunk size 128 give 128, 128 and 44. Nodes keep pointers, so
// tagHeader and the item data must outlive the output, while the items array is read only during
// the call. After a failure the nodes already taken remain until PutFrame calls reset.
int CFrame2Rtmp::chunkMessage(const RtmpPacket& msg, std::uint8_t mode, const std::uint8_t* tagHeader,
                              std::uint32_t tagHeaderLength, const Item* items, int itemCount)
{
    // A chunk size of zero would never reduce left. For video, at least 5 bytes let a frame's
    // whole tag header fit in its first chunk.
    if (m_chunkSize == 0 || (msg.messageType == 9 && m_chunkSize < 5)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "nChunkSize:%u invalid \n", m_chunkSize);
        return -1;
    }
    if (msg.bodySize == 0 || msg.bodySize > maxBodySize) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "FlvStream2Rtmp failed,  nSize:%u, nChunkSize:%u \n",
                          msg.bodySize, m_chunkSize);
        return -1;
    }
    // Continuation chunks repeat the extended time stamp of the first one:
    // readers take it from every chunk whose stream last sent 0xFFFFFF.
    RtmpPacket cont = msg;
    cont.chunkType = 3;
    std::uint8_t contHeader[RtmpNode::maxHeader];
    int contLength = writeChunkHeader(contHeader, cont);
    // With time 0x01000000 and a one-byte basic header, a continuation header is 5 bytes: the
    // basic header, then 01 00 00 00.
    if (msg.chunkType != 3 && msg.timeStamp >= maxTimeField) {
        StreamSvr::putBe32(contHeader + contLength, static_cast<std::uint32_t>(msg.timeStamp));
        contLength += 4;
    }

    std::uint32_t tagOff = 0;
    int item = 0;
    std::uint32_t itemOff = 0;
    std::uint32_t left = msg.bodySize;
    bool first = true;
    while (left > 0) {
        RtmpNode* node = takeNode();
        if (!node) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "node is null \n");
            return -1;
        }
        node->mode = mode;
        if (first) {
            node->headerLength = static_cast<std::uint8_t>(writeChunkHeader(node->header, msg));
        } else {
            std::memcpy(node->header, contHeader, static_cast<std::size_t>(contLength));
            node->headerLength = static_cast<std::uint8_t>(contLength);
        }
        first = false;
        std::uint32_t room = m_chunkSize < left ? m_chunkSize : left;
        // Subtracted now, because room is used up below by the tag header and the pieces.
        left -= room;
        // The tag header may span chunks. At chunk size 5 the 11 start bytes go out as 5, 5 and 1,
        // and the last one shares its chunk with 4 bytes of the first item.
        if (tagOff < tagHeaderLength) {
            std::uint32_t n = tagHeaderLength - tagOff < room ? tagHeaderLength - tagOff : room;
            node->extra = tagHeader + tagOff;
            node->extraLength = static_cast<std::uint8_t>(n);
            tagOff += n;
            room -= n;
        }
        while (room > 0) {
            // Steps over finished and empty items, so that n below is at least 1 and the loop
            // advances.
            while (item < itemCount && itemOff == items[item].length) {
                ++item;
                itemOff = 0;
            }
            // Reached when bodySize promises more bytes than the tag header and the items hold.
            if (item == itemCount) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "no data to pack \n");
                return -1;
            }
            // One chunk can cover many small NAL units, but a node has a fixed number of piece
            // slots.
            if (node->pieceCount == RtmpNode::maxPieces) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "payloadindex: %u is not enough \n",
                                  static_cast<unsigned>(node->pieceCount));
                return -1;
            }
            std::uint32_t n = items[item].length - itemOff < room ? items[item].length - itemOff : room;
            RtmpPiece& pc = node->pieces[node->pieceCount++];
            pc.ptr = items[item].ptr;
            pc.length = n;
            pc.offset = itemOff;
            itemOff += n;
            room -= n;
        }
    }
    return 0;
}

// Sets the time and chunk type for a frame's messages and moves last on to timeStamp. Without a
// sequence header, last 1000 and timeStamp 1040 give type 1 with a delta of 40. With one, the type
// is 0 and m_absoluteTime, if set, replaces the computed time.
void CFrame2Rtmp::stampMessages(RtmpPacket& first, bool seqHeader, std::uint64_t& last, std::uint64_t timeStamp)
{
    first.timeStamp = timeStamp - last;
    first.chunkType = seqHeader ? 0 : 1;
    if (seqHeader && m_absoluteTime != noTime)
        first.timeStamp = m_absoluteTime;
    first.messageStreamId = messageStream;
    last = timeStamp;
}

// Fills m_nals with one record per NAL unit, each pointing into payload. The record's size
// includes the four length bytes that take the place of the start code. Returns the count, 0 when
// no unit is found, or -1 when there are more than maxNalUnits.
int CFrame2Rtmp::splitNalUnits(const std::uint8_t* payload, std::uint32_t length)
{
    const std::uint8_t* end = payload + length;
    const std::uint8_t* p = payload;
    m_nalCount = 0;
    for (;;) {
        // p is at a unit's end, or the payload start: find the next 00 00 01.
        const std::uint8_t* sc = StreamSvr::orvane_stmp_NalUnitEnd(p, end);
        if (end - sc < 3)
            break;
        // At least three bytes remain, so sc[2] can be read. A 1 there means a three-byte start
        // code; otherwise it has four.
        const std::uint8_t* unit = sc + (sc[2] == 1 ? 3 : 4);
        const std::uint8_t* unitEnd = StreamSvr::orvane_stmp_NalUnitEnd(unit, end);
        // A unit also ends at three zero bytes (trailing zeros before a
        // longer start code or at the end are not part of it).
        const std::uint8_t* zeros = threeZeros(unit, unitEnd + 2 <= end ? unitEnd + 2 : end);
        // The search window reaches up to two bytes past unitEnd, to catch zeros that begin in the
        // unit and run into the start code. In 65 88 00 00 00 00 01 the unit is cut to 65 88,
        // which gives a prefix of 2 and a size of 6.
        if (zeros < unitEnd)
            unitEnd = zeros;
        p = unitEnd;
        // Nothing lies between the two codes, so no record is used. p has still moved past the
        // first one, so the loop advances.
        if (unitEnd == unit)
            continue;
        if (m_nalCount == maxNalUnits) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "num is %d, nalnum:%d is not enough \n", m_nalCount + 1,
                              static_cast<int>(maxNalUnits));
            return -1;
        }
        RtmpNalRecord& r = m_nals[m_nalCount++];
        std::uint32_t n = static_cast<std::uint32_t>(unitEnd - unit);
        StreamSvr::putBe32(r.prefix, n);
        r.nal = unit;
        r.size = n + 4;
    }
    return m_nalCount;
}

// Builds the AVC sequence header from the first SPS (type 7) and the first PPS (type 8) in m_nals,
// so splitNalUnits must have run on the same frame. The 11 leading bytes go to m_videoStart and
// the variable part to m_videoConfig. All lengths are checked before anything is copied, so a
// failure leaves the previous header as it was.
int CFrame2Rtmp::writeStartTag()
{
    const RtmpNalRecord* sps = nullptr;
    const RtmpNalRecord* pps = nullptr;
    for (int i = 0; i < m_nalCount; ++i) {
        int type = m_nals[i].nal[0] & 0x1F;
        if (type == 7 && !sps)
            sps = &m_nals[i];
        else if (type == 8 && !pps)
            pps = &m_nals[i];
    }
    if (!sps) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "GetSPS failed \n");
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get sps: %d failed \n", -1);
        return -1;
    }
    std::uint32_t spsLength = sps->size - 4;
    // Profile, compatibility and level come from bytes 1 to 3.
    if (spsLength < 4 || spsLength > maxParamSet) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "error nalszie: %u, spslen:%u \n", spsLength,
                          static_cast<unsigned>(maxParamSet));
        return -1;
    }
    if (!pps) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "GetPPS failed \n");
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get pps: %d  failed \n", -1);
        return -1;
    }
    std::uint32_t ppsLength = pps->size - 4;
    if (ppsLength > maxParamSet) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "error nalszie:%d,ppslen:%d \n", static_cast<int>(ppsLength),
                          static_cast<int>(maxParamSet));
        return -1;
    }
    // Two length bytes, the SPS, a PPS count byte, two length bytes and the PPS. An SPS of 20 and
    // a PPS of 4 bytes make 29, and with the 11 leading bytes a body of 40.
    std::uint32_t need = 2 + spsLength + 1 + 2 + ppsLength;
    if (need > maxConfig) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "leng invalid dst_len: %u size: %u \n",
                          static_cast<unsigned>(maxConfig), need);
        return -1;
    }
    // 0x17 is an AVC key frame, the next zero marks a sequence header, and the last three bytes
    // are the composition time.
    static const std::uint8_t kHead[5] = {0x17, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(m_videoStart, kHead, 5);
    m_videoStart[5] = 0x01;
    std::memcpy(m_videoStart + 6, sps->nal + 1, 3);
    // The low two bits hold the NAL length size less one, 3 here, and must match the four-byte
    // prefixes from splitNalUnits. In 0xE1 below, the low five bits count one SPS.
    m_videoStart[9] = 0xFF;
    m_videoStart[10] = 0xE1;
    std::uint8_t* c = m_videoConfig;
    StreamSvr::putBe16(c, static_cast<std::uint16_t>(spsLength));
    std::memcpy(c + 2, sps->nal, spsLength);
    c += 2 + spsLength;
    *c++ = 0x01;
    StreamSvr::putBe16(c, static_cast<std::uint16_t>(ppsLength));
    std::memcpy(c + 2, pps->nal, ppsLength);
    m_videoConfigLength = need;
    return 0;
}

int CFrame2Rtmp::putVideo(const std::uint8_t* payload, std::uint32_t length, int type, bool seqHeader)
{
    if (seqHeader && type != 'I') {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "fist_video frame frame_type:%#x is not I frame  \n",
                          static_cast<unsigned>(type));
        return -1;
    }
    if (splitNalUnits(payload, length) <= 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "VideoWrite_FlvTag convert to flvstream failed \n");
        return -1;
    }
    if (seqHeader && writeStartTag() < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "VideoWrite_FlvStartTag error \n");
        return -1;
    }
    // The high half is the frame type, 1 for key and 2 for inter; the low half is 7 for AVC. The
    // 0x01 after it marks NAL units rather than a sequence header.
    m_naluHeader[0] = type == 'I' || seqHeader ? 0x17 : 0x27;
    m_naluHeader[1] = 0x01;
    m_naluHeader[2] = m_naluHeader[3] = m_naluHeader[4] = 0;

    Item items[maxNalUnits];
    // Summed in 64 bits so it cannot overflow; a body over the limit becomes 0xFFFFFFFF below,
    // which chunkMessage refuses. Units of 10 and 100 bytes give 5 + 14 + 104 = 123.
    std::uint64_t body = 5;
    for (int i = 0; i < m_nalCount; ++i) {
        items[i].ptr = &m_nals[i];
        items[i].length = m_nals[i].size;
        body += m_nals[i].size;
    }
    m_packet.messageType = 9;
    m_packet.chunkStreamId = videoChunkStream;
    m_packet.bodySize = body > maxBodySize ? 0xFFFFFFFFu : static_cast<std::uint32_t>(body);
    if (seqHeader) {
        // A copy, so the header message shares the frame's time and chunk type while m_packet
        // keeps its own body size. It is queued first because a decoder needs the parameter sets
        // before the frame.
        RtmpPacket start = m_packet;
        start.seqHeader = 1;
        start.bodySize = 11 + m_videoConfigLength;
        Item config = {m_videoConfig, m_videoConfigLength};
        if (chunkMessage(start, RtmpNode::modeStartTag, m_videoStart, 11, &config, 1) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "WriteStartTag failed ! \n");
            return -1;
        }
    }
    if (chunkMessage(m_packet, RtmpNode::modeVideo, m_naluHeader, 5, items, m_nalCount) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "WriteAVdeoData failed ! \n");
        return -1;
    }
    return 0;
}

// Skips the first seven bytes, the size of an ADTS header without a checksum, and sends the rest
// as raw AAC. An input of 207 bytes gives a body of 202; one of exactly seven gives the two tag
// bytes alone.
int CFrame2Rtmp::putAudio(const std::uint8_t* payload, std::uint32_t length, bool seqHeader)
{
    if (length < 7) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "Audio2FlvStream failed !\n");
        return -1;
    }
    m_packet.messageType = 8;
    m_packet.chunkStreamId = audioChunkStream;
    if (seqHeader) {
        m_audioStart[0] = 0xAF;
        m_audioStart[1] = 0x00;
        aacConfig(m_sampleRate, m_audioStart + 2);
        // Stays in the member for later frames, which do not set this byte again.
        m_audioHeader[0] = soundByte(m_sampleRate);
        RtmpPacket start = m_packet;
        start.seqHeader = 1;
        start.bodySize = 4;
        // The four bytes are the whole body, so no items are needed.
        if (chunkMessage(start, RtmpNode::modeStartTag, m_audioStart, 4, nullptr, 0) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "WriteStartTag failed ! \n");
            return -1;
        }
    }
    m_audioHeader[1] = 0x01;
    m_packet.bodySize = length - 7 + 2;
    Item raw = {payload + 7, length - 7};
    if (chunkMessage(m_packet, RtmpNode::modeAudio, m_audioHeader, 2, &raw, 1) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "Process_Audio2Rtmp FlvStream2Rtmp failed !\n");
        return -1;
    }
    return 0;
}

// Returns 0 with the cursor on the first chunk, or -1 with no output pending. reset runs before
// the argument checks, so even a refused call drops the previous frame's remaining chunks.
int CFrame2Rtmp::PutFrame(const std::uint8_t* payload, std::uint32_t length, std::uint64_t timeStamp, int type,
                          bool seqHeader)
{
    reset();
    if (!payload) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "args invalid, buf is null \n");
        return -1;
    }
    if (!m_list) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "RtmpPacket_Reset failed ! \n");
        return -1;
    }
    bool video = isVideoType(type);
    if (!video && type != 'A') {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "PutFrame failed \n");
        return -1;
    }
    // Both messages of a frame share its time stamp; a frame without the
    // sequence header is a type-1 delta against the last one of its kind.
    std::uint64_t& last = video ? m_lastVideo : m_lastAudio;
    std::uint64_t saved = last;
    stampMessages(m_packet, seqHeader, last, timeStamp);
    int ret = video ? putVideo(payload, length, type, seqHeader) : putAudio(payload, length, seqHeader);
    if (ret < 0) {
        // The next delta must still count from the last frame that was accepted. If 1000 was saved
        // and the frame at 1040 fails, a frame at 1080 gets a delta of 80.
        last = saved;
        reset();
        return -1;
    }
    m_cursor = m_list;
    return 0;
}

// Gives the size of what the next makebuf call writes: the run of chunks from the cursor that are
// all sequence header or all frame data. The cursor does not move, so this can be used to size the
// buffer.
std::uint32_t CFrame2Rtmp::GetOutputSize() const
{
    const RtmpNode* node = m_cursor;
    std::uint32_t index = m_chunkIndex;
    if (!node || index >= m_chunkCount)
        return 0;
    bool start = node->mode == RtmpNode::modeStartTag;
    std::uint32_t n = 0;
    for (; node && index < m_chunkCount; node = node->next, ++index) {
        if (start != (node->mode == RtmpNode::modeStartTag))
            break;
        n += nodeSize(node);
    }
    return n;
}

// Writes that run and moves the cursor past it. A frame with a sequence header takes two calls,
// first dataStartTag and then dataFrame. When nothing is left it returns 0 and does not set
// dataType.
int CFrame2Rtmp::makebuf(std::uint8_t* buffer, std::uint32_t bufferLength, int* dataType)
{
    if (!buffer || !dataType) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "args invalid, buf:%p, datetype: %p \n",
                          static_cast<void*>(buffer), static_cast<void*>(dataType));
        return -1;
    }
    if (!m_cursor || m_chunkIndex >= m_chunkCount)
        return 0;
    bool start = m_cursor->mode == RtmpNode::modeStartTag;
    *dataType = start ? dataStartTag : dataFrame;
    std::uint32_t off = 0;
    while (m_cursor && m_chunkIndex < m_chunkCount && start == (m_cursor->mode == RtmpNode::modeStartTag)) {
        // copyNode gets only the room that remains and fails rather than write beyond it. The
        // cursor moves on only after a successful copy.
        int ret = copyNode(m_cursor, buffer + off, bufferLength - off);
        if (ret < 0) {
            if (start)
                STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                                  "makebuf start tag failed, ret:%d, len:%u, buflen:%u, rtmp_head_len:%u, "
                                  "flv_start_len:%u, flv_tag_len:%u \n",
                                  ret, off, bufferLength, static_cast<unsigned>(m_cursor->headerLength),
                                  11 + m_videoConfigLength, nodeSize(m_cursor));
            else
                STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                                  "makebuf failed, ret:%d, len:%u, buflen:%u, rtmp_head_len:%u, flv_start_len:%u, "
                                  "flv_tag_len:%u \n",
                                  ret, off, bufferLength, static_cast<unsigned>(m_cursor->headerLength),
                                  11 + m_videoConfigLength, nodeSize(m_cursor));
            return -1;
        }
        off += static_cast<std::uint32_t>(ret);
        m_cursor = m_cursor->next;
        ++m_chunkIndex;
    }
    return static_cast<int>(off);
}

} // namespace StreamApp
} // namespace Orvane
