/*
 * Turns received RTP audio payloads back into data a decoder can read, working along a chain of
 * nodes. The results are mostly pointers into the payloads, set as tail or added as pairs, so the
 * payloads must stay in place while the nodes are read; only small headers are written, into each
 * node's prefix. AAC gets ADTS headers, MPEG audio loses its 4-byte RTP header, and Vorbis
 * payloads are joined behind a length. Vorbis packets are matched against an ident that comes
 * either from the out-of-band configuration parsed at the end or from a configuration packet in
 * the stream.
 */
#include <cstring>

#include "streamsvr/format/stmp/RtpDepackOther.h"
#include "streamsvr/format/stmp/StmpLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

int aacSamplingIndex(std::uint32_t rate)
{
    static const std::uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < 13; ++i)
        if (rates[i] == rate && i != 11)
            return i;
    // An unlisted rate is treated as 8000, whose index is 11.
    return 11;
}

void writeAdts(std::uint8_t* h, int samplingIndex, std::uint32_t channels, int auSize)
{
    // The ADTS length counts its own 7 bytes and is spread over three header bytes. An access unit
    // of 200 bytes gives 207: h[3] gets 0 in its low bits, h[4] gets 25, and the top three bits of
    // h[5] get 7.
    int frameLength = auSize + 7;
    h[0] = 0xFF;
    h[1] = 0xF1;
    h[2] = static_cast<std::uint8_t>((samplingIndex << 2) | 0x40 | ((channels & 7) >> 2));
    h[3] = static_cast<std::uint8_t>(((channels << 6) & 0xFF) | (frameLength >> 11));
    h[4] = static_cast<std::uint8_t>(frameLength >> 3);
    h[5] = static_cast<std::uint8_t>(((frameLength & 7) << 5) | 0x1F);
    h[6] = 0xFC;
}

bool hasAdts(const std::uint8_t* p, int n)
{
    return n >= 2 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0;
}

// Own sample-rate codes by rate.
int ownRateCode(std::uint32_t rate, int current)
{
    // The position in the table is the code, so the order must not change. A rate that is missing,
    // such as 24000, keeps the current code, while rate 0 maps to code 0.
    static const std::uint32_t rates[] = {0,     4000,  8000,  11025, 16000,  20000,  22050,
                                          32000, 44100, 48000, 96000, 128000, 192000, 64000};
    for (int i = 0; i < 14; ++i)
        if (rates[i] == rate)
            return i;
    return current;
}

} // namespace

// Walks the packets in order and carries a fragmented access unit from node to node through
// remaining. The first fragment gets the ADTS header and later ones are passed on bare. An access
// unit of 3000 bytes sent in pieces of 1436 yields 7 + 1436, then 1436, then 128 bytes.
int orvane_stmp_RtpMakeAac(StmpRtpNode* first, int count, std::uint32_t clockRate, std::uint32_t channels)
{
    if (!first || count < 1)
        return -1;
    int sampling = aacSamplingIndex(clockRate);
    int remaining = 0;  // bytes of a fragmented AU still to come
    StmpRtpNode* node = first;
    for (int i = 0; i < count && node; ++i, node = node->next) {
        orvane_stmp_RtpNodeClearOutput(node);
        const std::uint8_t* p = node->payload;
        int n = node->payloadLen;
        if (!p || n < 2)
            continue;
        // AU-headers-length in bits; 16-bit AU headers (13-bit size, 3-bit
        // index) as every sender of AAC-hbr writes them.
        int headerBits = (p[0] << 8) | p[1];
        int data = 2 + (headerBits + 7) / 8;
        int aus = headerBits / 16;
        // data covers the whole header section, so once it fits in n, reading aus headers below
        // stays inside the payload. A malformed packet also ends a fragment in progress.
        if (data > n || aus < 1) {
            remaining = 0;
            continue;
        }
        // While a fragment is open, the size in this packet's AU header is not used: the count
        // left over from the first piece decides how much to take.
        if (remaining > 0) {
            int take = n - data < remaining ? n - data : remaining;
            node->tail = p + data;
            node->tailLen = take;
            remaining -= take;
            continue;
        }
        int off = data;
        // Each header gets its own 7-byte slot in prefix, chosen by k, because the pairs refer to
        // it; the slots limit how many units one packet can deliver.
        int maxHeaders = static_cast<int>(sizeof node->prefix) / 7;
        for (int k = 0; k < aus && off < n && k < maxHeaders; ++k) {
            int size = ((p[2 + 2 * k] << 8) | p[3 + 2 * k]) >> 3;
            if (size < 1)
                continue;
            int have = n - off;
            int take = size;
            if (size > have) {
                if (aus != 1)
                    break;  // a packet cannot hold what its headers claim
                take = have;
                // Only a packet with a single access unit may be the start of a fragmented one.
                remaining = size - have;
            }
            if (!hasAdts(p + off, take)) {
                std::uint8_t* h = node->prefix + 7 * k;
                // The header states the full size rather than take, since the remaining bytes
                // follow in the next nodes.
                writeAdts(h, sampling, channels, size);
                if (orvane_stmp_RtpNodeAddPair(node, h, 7) != 0)
                    return -1;
            }
            if (orvane_stmp_RtpNodeAddPair(node, p + off, take) != 0)
                return -1;
            off += take;
        }
    }
    return 1;
}

int orvane_stmp_RtpMakeMpa(StmpRtpNode* first, int count, StmpMpaInfo* info)
{
    if (!first || count < 1)
        return -1;
    // Indexed by the sampling and version fields of the audio header; reserved combinations give
    // 0.
    static const std::uint32_t rates[4][4] = {
        {11025, 0, 22050, 44100}, {12000, 0, 24000, 48000}, {8000, 0, 16000, 32000}, {0, 0, 0, 0}};
    StmpRtpNode* node = first;
    for (int i = 0; i < count && node; ++i, node = node->next) {
        orvane_stmp_RtpNodeClearOutput(node);
        if (!node->payload || node->payloadLen <= 4)
            continue;
        node->tail = node->payload + 4;
        node->tailLen = node->payloadLen - 4;
        if (i == 0 && info && node->tailLen >= 4) {
            const std::uint8_t* h = node->tail;
            // Header bytes FF FB 90 give version 3, layer field 1 and sampling 0: 44100 Hz, own
            // code 8, layer 3.
            int v = (h[1] >> 3) & 3;
            int l = (h[1] >> 1) & 3;
            int r = (h[2] >> 2) & 3;
            info->rateCode = static_cast<std::uint8_t>(ownRateCode(rates[r][v], info->rateCode));
            info->channels = static_cast<std::uint16_t>((h[3] >> 6) < 2 ? 2 : 1);
            info->layer = static_cast<std::uint8_t>(4 - l);
        }
    }
    return 1;
}

// Joins the packets of one Vorbis frame behind a 2-byte length. A missing node or payload ends the
// walk early and still succeeds with the bytes gathered so far, whereas a short packet, a foreign
// ident or more than one packed frame fails the call.
int orvane_stmp_RtpMakeVorbis(StmpRtpNode* first, int count, StmpVorbisHeader* header)
{
    if (!first || !header || count < 1)
        return -1;
    int total = 0;
    StmpRtpNode* node = first;
    for (int i = 0; i < count; ++i, node = node->next) {
        if (!node || !node->payload) {
            STMP_WARN("warn node:%p or rtp is null \n", static_cast<void*>(node));
            break;
        }
        orvane_stmp_RtpNodeClearOutput(node);
        const std::uint8_t* p = node->payload;
        int n = node->payloadLen;
        if (n < 6) {
            STMP_ERROR("rtp_len:%d is too small \n", n);
            return -1;
        }
        std::uint32_t ident = (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
        int vdt = (p[3] >> 4) & 3;
        int packets = p[3] & 0x0F;
        if (vdt == 3)
            return -1;
        if (vdt == 0 && ident != header->ident) {
            STMP_ERROR("identify not match \n");
            return -1;
        }
        // A configuration packet carries the ident that the raw packets after it have to match, so
        // it is adopted instead of compared.
        if (vdt == 1)
            header->ident = ident;
        if (packets > 1) {
            STMP_ERROR("not support this vorbis packed type,pkts:%d \n", packets);
            return -1;
        }
        // Skips the 4-byte payload header and the 2-byte length of the packet.
        node->tail = p + 6;
        node->tailLen = n - 6;
        total += n - 6;
    }
    // Low byte first, and only now, as the total is known after the last packet.
    first->prefix[0] = static_cast<std::uint8_t>(total);
    first->prefix[1] = static_cast<std::uint8_t>(total >> 8);
    first->prefixLen = 2;
    return 1;
}

// Checks everything before writing, so header is untouched on -1. Success is 0 here, not the 1 of
// the functions above.
int orvane_stmp_VorbisAnalyse(const std::uint8_t* config, std::uint16_t length, StmpVorbisHeader* header)
{
    if (!config || !header || length == 0 || length > 6144)
        return -1;
    int n = length;
    if (n < 4 + 3 + 2 + 1 + 1)
        return -1;
    std::uint32_t headers = (static_cast<std::uint32_t>(config[0]) << 24) | (config[1] << 16) | (config[2] << 8) |
                            config[3];
    if (headers == 0)
        return -1;
    std::uint32_t ident = (static_cast<std::uint32_t>(config[4]) << 16) | (config[5] << 8) | config[6];
    int declared = (config[7] << 8) | config[8];
    if (declared != n) {
        STMP_ERROR("orvane_stmp_VorbisAnalyse fail length:%u buf_len:%u\n", static_cast<unsigned>(declared),
                   static_cast<unsigned>(n));
        return -1;
    }
    int count = config[9];
    int off = 10;
    int idLen = config[off++];
    int commentLen = 0;
    if (count != 1) {
        if (off >= n)
            return -1;
        commentLen = config[off++];
    }
    // The setup header has no length of its own and takes what is left. For 100 bytes with lengths
    // 30 and 10, off is 12 and 48 remain. Requiring it to be positive also keeps the other two
    // headers inside the input.
    int setupLen = n - off - idLen - commentLen;
    if (idLen <= 0 || setupLen <= 0 || idLen + commentLen + setupLen + 6 > 6144)
        return -1;
    std::uint8_t* d = header->data;
    const std::uint8_t* src = config + off;
    // Appends one record, a 2-byte length and its bytes, and moves both pointers on. Lengths 30,
    // 10 and 48 fill 32 + 12 + 50 = 94 bytes.
    auto put = [&](int len) {
        std::uint16_t l = static_cast<std::uint16_t>(len);
        std::memcpy(d, &l, 2);  // host order
        std::memcpy(d + 2, src, static_cast<std::size_t>(len));
        d += 2 + len;
        src += len;
    };
    put(idLen);
    if (commentLen > 0)
        put(commentLen);
    else
        src += commentLen;
    put(setupLen);
    header->ident = ident;
    header->length = static_cast<std::uint16_t>(d - header->data);
    return 0;
}

} // namespace StreamSvr
} // namespace Orvane
