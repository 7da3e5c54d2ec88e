/*
 * Cuts encoded frames into RTP payloads of at most 1440 bytes in the usual case, one per node.
 * Every cutter takes its nodes from a shared cursor, which resets them and lengthens the chain
 * when it runs out, and returns the number of nodes used. A node holds a short header in start and
 * a tail that points into the frame, so picture and sound data are not copied. Plain slicing
 * serves general frames, MPEG-4 and L16; H.264 and H.265 share one NAL unit walker that differs
 * only by a small table of codec functions.
 */
#include <cstring>

#include "streamsvr/format/stmp/RtpCut.h"
#include "streamsvr/format/stmp/StmpLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Hands out the nodes of a cut in order, growing the chain on demand.
struct CutCursor
{
    StmpRtpNode* node;
    int count;

    explicit CutCursor(StmpRtpNode* first) : node(first), count(0) {}

    StmpRtpNode* take()
    {
        // The first call hands out the chain's head itself, so it cannot fail. Later calls move on
        // before resetting; when the chain cannot grow, node and count stay as they were, so count
        // still equals the payloads handed out.
        if (count > 0) {
            if (!node->next && orvane_stmp_RtpNodeAlloc(node) != 0)
                return nullptr;
            node = node->next;
        }
        orvane_stmp_RtpNodeReset(node);
        ++count;
        return node;
    }
};

int clampPackLen(int maxPackLen)
{
    if (maxPackLen > stmpMaxPayload) {
        STMP_WARN("%s:%d, maxPackLen = %d is too big\n", __FILE__, __LINE__, maxPackLen);
        return stmpMaxPayload;
    }
    return maxPackLen;
}

// Slices [data, data + size) into tails of maxPackLen; false when the chain
// cannot grow.
bool slice(CutCursor& cur, const std::uint8_t* data, int size, int maxPackLen)
{
    // maxPackLen must be positive or the loop would not advance. An empty range takes no node and
    // succeeds.
    for (int off = 0; off < size; off += maxPackLen) {
        StmpRtpNode* n = cur.take();
        if (!n)
            return false;
        n->tail = data + off;
        n->tailLen = size - off < maxPackLen ? size - off : maxPackLen;
    }
    return true;
}

// Next 00 00 01 at or after from; -1 when none.
int findStartCode(const std::uint8_t* p, int size, int from)
{
    for (int i = from; i + 2 < size; ++i) {
        // A byte above 1 can be no part of 00 00 01, so no start code begins at i, i + 1 or i + 2.
        // Together with the loop's ++i this moves three bytes on.
        if (p[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            return i;
    }
    return -1;
}

// What differs between the two codecs when cutting NAL units. fuHeader's output length must match
// headerLen + 1, because cutUnit sets startLen from it.
struct NalCodec
{
    int headerLen;  // 1 H.264, 2 H.265
    bool (*isSlice)(const std::uint8_t* nal, bool svc);
    // Writes the fragmentation header (headerLen + 1 bytes) into start.
    void (*fuHeader)(const std::uint8_t* nal, bool first, bool last, std::uint8_t* start);
};

bool h264Slice(const std::uint8_t* nal, bool svc)
{
    int t = nal[0] & 0x1F;
    // Type 20, the SVC slice extension, counts as a slice only when the caller asks for it.
    return t == 1 || t == 5 || (svc && t == 20);
}

bool h265Slice(const std::uint8_t* nal, bool)
{
    int t = (nal[0] >> 1) & 0x3F;
    return t <= 12 || (t >= 19 && t <= 21);
}

void h264Fu(const std::uint8_t* nal, bool first, bool last, std::uint8_t* s)
{
    // Keeps the top three bits of the NAL header and replaces the type by 28 (FU-A); the real type
    // moves to the second byte with the start and end flags. An IDR header 0x65 becomes 7C 85
    // first, 7C 05 in the middle and 7C 45 last.
    s[0] = static_cast<std::uint8_t>((nal[0] & 0xE0) | 28);
    s[1] = static_cast<std::uint8_t>((nal[0] & 0x1F) | (first ? 0x80 : 0) | (last ? 0x40 : 0));
}

void h265Fu(const std::uint8_t* nal, bool first, bool last, std::uint8_t* s)
{
    // Type 49 marks a fragment; the mask 0x81 keeps the bits around the type field, and the second
    // header byte is sent unchanged. Header 26 01 (type 19) becomes 62 01 93 for the first
    // fragment and 62 01 53 for the last.
    s[0] = static_cast<std::uint8_t>((nal[0] & 0x81) | (49 << 1));
    s[1] = nal[1];
    s[2] = static_cast<std::uint8_t>(((nal[0] >> 1) & 0x3F) | (first ? 0x80 : 0) | (last ? 0x40 : 0));
}

const NalCodec g_h264 = {1, h264Slice, h264Fu};
const NalCodec g_h265 = {2, h265Slice, h265Fu};

// One NAL unit as a single payload or as fragments; false when the chain
// cannot grow.
bool cutUnit(CutCursor& cur, const NalCodec& codec, const std::uint8_t* nal, int len)
{
    if (len <= stmpMaxPayload) {
        StmpRtpNode* n = cur.take();
        if (!n)
            return false;
        n->tail = nal;
        n->tailLen = len;
        return true;
    }
    // The NAL header is not sent as data, since the receiver rebuilds it from the fragmentation
    // header. An H.264 unit of 3000 bytes leaves 2999 in pieces of 1438, 1438 and 123. Even the
    // shortest unit that gets here, 1441 bytes, needs two pieces, so a fragment is never first and
    // last at once.
    int fragment = stmpMaxPayload - codec.headerLen - 1;
    const std::uint8_t* body = nal + codec.headerLen;
    int bodyLen = len - codec.headerLen;
    for (int off = 0; off < bodyLen; off += fragment) {
        StmpRtpNode* n = cur.take();
        if (!n)
            return false;
        int take = bodyLen - off < fragment ? bodyLen - off : fragment;
        codec.fuHeader(nal, off == 0, off + take == bodyLen, n->start);
        n->startLen = codec.headerLen + 1;
        n->tail = body + off;
        n->tailLen = take;
    }
    return true;
}

// Walks from start code to start code and cuts the unit behind each; the start codes are not sent.
// Bytes ahead of the first one are skipped, and a frame without any gives 0. When the chain cannot
// grow, the result is the count so far, which may end within a fragmented unit.
int cutNals(StmpRtpNode* first, const std::uint8_t* frame, int size, const NalCodec& codec, bool svc)
{
    CutCursor cur(first);
    int sc = findStartCode(frame, size, 0);
    while (sc >= 0) {
        int begin = sc + 3;
        if (begin >= size)
            break;
        int end = size;
        int next = -1;
        // The first slice runs to the end of the frame: no start code is
        // searched inside picture data.
        bool toEnd = size - begin >= codec.headerLen && codec.isSlice(frame + begin, svc);
        // For a slice next stays -1, which makes it the last unit of the walk.
        if (!toEnd) {
            next = findStartCode(frame, size, begin);
            if (next >= 0)
                end = next;
        }
        // Two start codes in a row enclose an empty unit, which takes no payload.
        if (end - begin > 0 && !cutUnit(cur, codec, frame + begin, end - begin)) {
            return cur.count;
        }
        sc = next;
    }
    return cur.count;
}

} // namespace

int orvane_stmp_RtpCutFrame(StmpRtpNode* first, const std::uint8_t* frame, int size, int maxPackLen)
{
    if (!first || !frame || size < 1 || maxPackLen < 1)
        return -1;
    CutCursor cur(first);
    if (!slice(cur, frame, size, clampPackLen(maxPackLen)))
        return -1;
    return cur.count;
}

int orvane_stmp_RtpCutMpeg4(StmpRtpNode* first, const std::uint8_t* frame, int size, int maxPackLen)
{
    if (!first || !frame || size < 1 || maxPackLen < 1)
        return -1;
    maxPackLen = clampPackLen(maxPackLen);
    CutCursor cur(first);
    int vop = -1;
    // The search begins at 1 because a VOP at offset 0 has no headers in front of it and the frame
    // is then sliced as a whole. With the VOP at 40 in a frame of 3040 bytes and a limit of 1440,
    // the payloads are 40, 1440, 1440 and 120 bytes.
    for (int sc = findStartCode(frame, size, 1); sc >= 0; sc = findStartCode(frame, size, sc + 3)) {
        if (sc + 3 < size && frame[sc + 3] == 0xB6) {
            vop = sc;
            break;
        }
    }
    int from = 0;
    if (vop > 0) {
        // Sequence and VOL headers travel in a payload of their own.
        StmpRtpNode* n = cur.take();
        n->tail = frame;
        n->tailLen = vop;
        from = vop;
    }
    if (!slice(cur, frame + from, size - from, maxPackLen))
        return -1;
    return cur.count;
}

// The frame type is ignored; slices are recognised by their NAL type.
int orvane_stmp_RtpCutH264(StmpRtpNode* first, const std::uint8_t* frame, int size, int, int svc)
{
    if (!first || !frame || size < 4)
        return -1;
    return cutNals(first, frame, size, g_h264, svc != 0);
}

int orvane_stmp_RtpCutH265(StmpRtpNode* first, const std::uint8_t* frame, int size)
{
    if (!first || !frame || size < 4) {
        STMP_ERROR("[RtpCutH265] orvane_stmp_RtpCutH265: list_head = %p, frame = %p, size = %d\n",
                   static_cast<void*>(first), static_cast<const void*>(frame), size);
        return -1;
    }
    return cutNals(first, frame, size, g_h265, false);
}

int orvane_stmp_RtaCutAssistFrame(StmpRtpNode* first, const std::uint8_t* frame, int size,
                                  const std::uint8_t* assistHeader)
{
    if (!first || !frame || !assistHeader || size < 1) {
        STMP_ERROR("[RtpCutAssistFrame] orvane_stmp_RtaCutAssistFrame: list_head = %p, frame = %p, "
                   "ass_head = %p, size = %d. \n",
                   static_cast<void*>(first), static_cast<const void*>(frame),
                   static_cast<const void*>(assistHeader), size);
        return -1;
    }
    CutCursor cur(first);
    StmpRtpNode* n = cur.take();
    if (orvane_stmp_RtpNodeAddPair(n, assistHeader, 8) != 0) {
        STMP_ERROR("alloc memory failed. \n");
        return -1;
    }
    // The 8 header bytes count towards the first payload, leaving 1432 for the frame: 3000 bytes
    // go out as 1432, 1440 and 128. A frame that fits entirely leaves slice nothing to do.
    int firstTake = size < stmpMaxPayload - 8 ? size : stmpMaxPayload - 8;
    n->tail = frame;
    n->tailLen = firstTake;
    if (!slice(cur, frame + firstTake, size - firstTake, stmpMaxPayload))
        return -1;
    return cur.count;
}

int orvane_stmp_RtpCutMpa(StmpRtpNode* first, const std::uint8_t* frame, int size)
{
    if (!first || !frame || size < 1)
        return -1;
    const int chunk = stmpMaxPayload - 4;
    CutCursor cur(first);
    for (int off = 0; off < size; off += chunk) {
        StmpRtpNode* n = cur.take();
        if (!n)
            return -1;
        // Two zero bytes and the 16-bit offset of this piece in the frame, high byte first. The
        // second piece starts at 1436 and carries 05 9C.
        n->start[0] = 0;
        n->start[1] = 0;
        n->start[2] = static_cast<std::uint8_t>(off >> 8);
        n->start[3] = static_cast<std::uint8_t>(off);
        n->startLen = 4;
        n->tail = frame + off;
        n->tailLen = size - off < chunk ? size - off : chunk;
    }
    return cur.count;
}

int orvane_stmp_RtpCutAac(StmpRtpNode* first, const std::uint8_t* frame, int size)
{
    if (!first || !frame || size < 7)
        return -1;
    // ADTS sync word; a header with CRC is 9 bytes.
    if (frame[0] != 0xFF || (frame[1] & 0xF6) != 0xF0)
        return -1;
    // The lowest bit of the second byte is set when no CRC follows the header.
    int header = (frame[1] & 1) ? 7 : 9;
    int au = size - header;
    // The AU header has 13 bits for the size, hence the limit of 8191.
    if (au < 1 || au > 0x1FFF)
        return -1;
    const std::uint8_t* data = frame + header;
    // Each payload keeps to the packet limit with its 4-byte AU header
    // section; every fragment repeats the whole AU's size.
    const int chunk = stmpMaxPayload - 4;
    CutCursor cur(first);
    for (int off = 0; off < au; off += chunk) {
        StmpRtpNode* n = cur.take();
        if (!n)
            return -1;
        // 00 10 announces 16 bits of AU headers, followed by the 13-bit size and a 3-bit index of
        // 0. An access unit of 200 bytes gives 06 40. orvane_stmp_RtpMakeAac reads the same layout
        // and uses the repeated full size to work out how much is still to come.
        n->start[0] = 0x00;
        n->start[1] = 0x10;
        n->start[2] = static_cast<std::uint8_t>(au >> 5);
        n->start[3] = static_cast<std::uint8_t>((au & 31) << 3);
        n->startLen = 4;
        n->tail = data + off;
        n->tailLen = au - off < chunk ? au - off : chunk;
    }
    return cur.count;
}

int orvane_stmp_RtpCutL16(StmpRtpNode* first, std::uint8_t* frame, int size, int frameType)
{
    if (!first || !frame || frameType != 'A' || size < 2 || (size & 1))
        return -1;
    // Input is taken as low byte first, so 34 12 becomes 12 34. Cutting the same buffer a second
    // time would swap it back, and it stays swapped even if the cut below fails.
    for (int i = 0; i + 1 < size; i += 2) {
        std::uint16_t v = static_cast<std::uint16_t>(frame[i] | (frame[i + 1] << 8));
        frame[i] = static_cast<std::uint8_t>(v >> 8);
        frame[i + 1] = static_cast<std::uint8_t>(v);
    }
    // 1440 is even, so no sample is split between two payloads.
    return orvane_stmp_RtpCutFrame(first, frame, size, stmpMaxPayload);
}

} // namespace StreamSvr
} // namespace Orvane
