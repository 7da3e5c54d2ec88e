/*
 * Splits a baseline JPEG image into RTP/JPEG payloads, one per node of a linked list, and returns
 * how many nodes it filled. parseJpeg walks the marker segments up to the start of scan and fills
 * a JpegInfo with pointers into the image; orvane_stmp_RtpCutJpeg builds the packet headers from
 * it and cuts the scan data into pieces. The scan data is referenced through each node's tail and
 * not copied, so the image has to stay alive and unchanged while the nodes are in use. An image
 * that does not parse is dumped to the log and gives -1.
 */
#include <cstdio>
#include <cstring>

#include "streamsvr/format/stmp/RtpCut.h"
#include "streamsvr/format/stmp/StmpLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// The pointers borrow from the image and stay null until their segment is met, which is how
// parseJpeg knows at the scan marker whether it has enough.
struct JpegInfo
{
    int width;
    int height;
    int type;  // 0 4:2:2, 1 4:2:0
    const std::uint8_t* sof;  // SOF0 segment from its length field
    int sofLen;
    const std::uint8_t* luma;
    const std::uint8_t* chroma;
    // Interval from the DRI segment; 0 means none and selects the 8-byte main header without the
    // restart part.
    int restart;
    int scan;     // offset of the scan data
    int scanEnd;  // without a trailing EOI
};

// Quantisation-table headers: MBZ, precision 0, length 64 or 128.
const std::uint8_t g_qHeader64[4] = {0, 0, 0, 64};
const std::uint8_t g_qHeader128[4] = {0, 0, 0, 128};

void dumpStart(const std::uint8_t* image, int size)
{
    // One log entry: the header line, then 16 bytes per line.
    int n = size < 128 ? size : 128;
    // 128 bytes at 3 characters plus 8 line ends at 2 make 400, so 403 bytes hold the longest dump
    // and its terminating zero.
    char hex[128 * 3 + 8 * 2 + 3] = "";
    int len = 0;
    for (int i = 0; i < n; ++i) {
        len += std::snprintf(hex + len, sizeof hex - static_cast<std::size_t>(len), "%02X ", image[i]);
        if ((i + 1) % 16 == 0)
            len += std::snprintf(hex + len, sizeof hex - static_cast<std::size_t>(len), "\r\n");
    }
    STMP_ERROR("%s;%d, parse jpeg failed.\n error stream(first %d bytes):\r\n%s\r\n", __FILE__, __LINE__, n,
               hex);
}

bool parseSof(const std::uint8_t* seg, int len, JpegInfo& info)
{
    // length(2) precision(1) height(2) width(2) components(1), 3 bytes each
    if (len < 8)
        return false;
    int nc = seg[7];
    // Counts above 4 only get log entries of their own; the next check refuses everything but 3.
    if (nc > 4) {
        STMP_ERROR("[%d]length is too large\n", len);
        STMP_ERROR("%s;%d,error sof->component %d is too large \n", __FILE__, __LINE__, nc);
        return false;
    }
    // With three components the segment needs 8 + 9 = 17 bytes, which keeps the reads up to
    // seg[15] and the later copy of the segment inside it.
    if (seg[2] != 8 || nc != 3 || len < 8 + 3 * nc)
        return false;
    info.height = (seg[3] << 8) | seg[4];
    info.width = (seg[5] << 8) | seg[6];
    // Sampling factors, horizontal in the high four bits: 0x21 is two luma samples across and one
    // down, 0x22 is two each way.
    int luma = seg[9];
    // RTP types 0 and 1 fix one chroma sample per block.
    if (seg[12] != 0x11 || seg[15] != 0x11)
        return false;
    if (luma == 0x21)
        info.type = 0;
    else if (luma == 0x22)
        info.type = 1;
    else
        return false;
    info.sof = seg;
    info.sofLen = len;
    return true;
}

bool parseDqt(const std::uint8_t* seg, int len, JpegInfo& info)
{
    // A segment may hold several tables of 1 + 64 bytes: length 67 gives one, 132 gives two. A
    // later table for the same slot replaces the earlier pointer.
    for (int off = 2; off < len;) {
        if (len - off < 65 || (seg[off] >> 4) != 0)
            return false;  // 8-bit tables only
        const std::uint8_t* table = seg + off + 1;
        if ((seg[off] & 0x0F) == 0)
            info.luma = table;
        else
            info.chroma = table;
        off += 65;
    }
    return true;
}

bool parseJpeg(const std::uint8_t* p, int size, JpegInfo& info)
{
    std::memset(&info, 0, sizeof info);
    // A real type is set only together with sof, so the test of sof at the scan marker also rules
    // out -1.
    info.type = -1;
    int i = 0;
    while (i < size) {
        if (p[i] != 0xFF) {
            STMP_ERROR("%s;%d, jpeg[%d] != 0xFF.\n", __FILE__, __LINE__, i);
            return false;
        }
        // Extra 0xFF fill bytes may precede a marker code.
        while (i < size && p[i] == 0xFF)
            ++i;
        if (i >= size)
            return false;
        int marker = p[i++];
        // These markers stand alone and have no length field to read.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;
        if (size - i < 2)
            return false;
        int len = (p[i] << 8) | p[i + 1];
        // The length counts its own two bytes, so less than 2 is invalid, and the segment must end
        // within the image.
        if (len < 2 || len > size - i) {
            STMP_ERROR("%s;%d, seg_len:%d, len:%d, offset:%d.\n", __FILE__, __LINE__, len, size, i);
            return false;
        }
        const std::uint8_t* seg = p + i;
        switch (marker) {
        case 0xC0:
            if (!parseSof(seg, len, info))
                return false;
            break;
        case 0xDB:
            if (!parseDqt(seg, len, info))
                return false;
            break;
        case 0xDD:
            if (len < 4)
                return false;
            info.restart = (seg[2] << 8) | seg[3];
            break;
        case 0xC4:
        case 0xE0:
        case 0xE1:
        case 0xFE:
        default:
            // C4, C8 and CC lie in the same number range but do not start a frame.
            if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                return false;  // not baseline
            break;
        case 0xDA:
            info.scan = i + len;
            info.scanEnd = size;
            // The size test keeps both bytes inside the scan data, so the end of the scan header
            // cannot be taken for an EOI.
            if (size - info.scan >= 2 && p[size - 2] == 0xFF && p[size - 1] == 0xD9)
                info.scanEnd = size - 2;  // the receiver adds EOI
            return info.sof && info.luma && info.scanEnd > info.scan;
        }
        i += len;
    }
    return false;
}

} // namespace

int orvane_stmp_RtpCutJpeg(StmpRtpNode* first, const std::uint8_t* image, int size)
{
    if (!first || !image || size < 1) {
        STMP_ERROR("%s;%d, INVALID PARAMETER.\n", __FILE__, __LINE__);
        return -1;
    }
    JpegInfo info;
    if (!parseJpeg(image, size, info)) {
        dumpStart(image, size);
        return -1;
    }
    // The main header has one byte per dimension, in units of 8 pixels: 2040 gives 255, while 2041
    // would round up to 256.
    bool wide = info.width > 2040 || info.height > 2040;
    std::uint8_t head[12];
    head[0] = 0;
    head[4] = static_cast<std::uint8_t>(info.type | (info.restart ? 0x40 : 0));
    // Q 255 announces that the quantisation tables travel in the stream, here in the first packet.
    head[5] = 255;
    head[6] = static_cast<std::uint8_t>(wide ? 0 : (info.width + 7) / 8);
    head[7] = static_cast<std::uint8_t>(wide ? 0 : (info.height + 7) / 8);
    int headLen = 8;
    if (info.restart) {
        head[8] = static_cast<std::uint8_t>(info.restart >> 8);
        head[9] = static_cast<std::uint8_t>(info.restart);
        head[10] = 0xFF;
        head[11] = 0xFF;
        headLen = 12;
    }

    // The SOF0 segment in a header extension for sizes the main header
    // cannot carry.
    std::uint8_t ext[4 + 2 + 2 + 6 + 4 * 3 + 4];
    int extLen = 0;
    if (wide) {
        int segLen = 8 + 3 * info.sof[7];
        // Marker and segment rounded up to 32-bit words: 2 + 17 bytes give (17 + 5) / 4 = 5 words,
        // so extLen is 24.
        int words = (segLen + 5) / 4;
        extLen = 4 + 4 * words;
        if (extLen > static_cast<int>(sizeof ext)) {
            STMP_ERROR("%s;%d, so_buf is null.\n", __FILE__, __LINE__);
            return -1;
        }
        // Done before the copy, so that the byte left over after the segment is 0xFF padding.
        std::memset(ext, 0xFF, sizeof ext);
        ext[2] = static_cast<std::uint8_t>(words >> 8);
        ext[3] = static_cast<std::uint8_t>(words);
        ext[4] = 0xFF;
        ext[5] = 0xC0;
        std::memcpy(ext + 6, info.sof, static_cast<std::size_t>(segLen));
    }

    int tables = (info.luma ? 1 : 0) + (info.chroma ? 1 : 0);
    // Sets aside 12 bytes for the longest main header, even without a restart part. Two tables
    // take another 132 in the first packet, so stmpMaxPayload has to exceed 144 or the loop would
    // not advance.
    const int perPacket = stmpMaxPayload - 12;
    const std::uint8_t* scan = image + info.scan;
    int scanLen = info.scanEnd - info.scan;
    int count = 0;
    StmpRtpNode* node = first;
    for (int off = 0; off < scanLen; ++count) {
        if (count > 0) {
            // Nodes already linked are reused before new ones are allocated.
            if (!node->next && orvane_stmp_RtpNodeAlloc(node) != 0)
                return -1;
            node = node->next;
        }
        orvane_stmp_RtpNodeReset(node);
        // Offset within the scan data, not the image, high byte first: 70000 is sent as 01 11 70.
        head[1] = static_cast<std::uint8_t>(off >> 16);
        head[2] = static_cast<std::uint8_t>(off >> 8);
        head[3] = static_cast<std::uint8_t>(off);
        std::memcpy(node->start, head, static_cast<std::size_t>(headLen));
        node->startLen = headLen;
        int room = perPacket;
        if (count == 0) {
            // The quantisation header counts only the tables written.
            if (orvane_stmp_RtpNodeAddPair(node, tables == 2 ? g_qHeader128 : g_qHeader64, 4) != 0)
                return -1;
            if (info.luma && orvane_stmp_RtpNodeAddPair(node, info.luma, 64) != 0)
                return -1;
            if (info.chroma && orvane_stmp_RtpNodeAddPair(node, info.chroma, 64) != 0)
                return -1;
            room -= 4 + 64 * tables;
        }
        if (wide) {
            std::memcpy(node->prefix, ext, static_cast<std::size_t>(extLen));
            // Profile 0xFFD8 on the first packet, 0xFFFF on the others.
            node->prefix[0] = 0xFF;
            node->prefix[1] = count == 0 ? 0xD8 : 0xFF;
            node->prefixLen = extLen;
        }
        int take = scanLen - off < room ? scanLen - off : room;
        node->tail = scan + off;
        node->tailLen = take;
        off += take;
    }
    return count;
}

} // namespace StreamSvr
} // namespace Orvane
