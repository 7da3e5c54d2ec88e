/*
 * Gathers the RTP packets of one track into frames. PutPacket checks a packet, settles loss and
 * frame boundaries from its sequence number and timestamp, and chains it as a node; make_frame
 * then hands the chain to the depacketizer for the encode type, or to the TS reader. When a frame
 * is reported, GetFrameLength and GetFrame read it, and Reset has to follow before further
 * packets, because the chain or the reader still holds that frame. Nodes point into the caller's
 * packet memory instead of copying it, so packets must stay in place until their frame has been
 * read.
 */
#include "streamsvr/format/Rtp2Frame.h"

#include <cstring>
#include <new>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/Ts2Frame.h"
#include "streamsvr/format/stmp/NalUnits.h"
#include "streamsvr/format/stmp/StmpTable.h"

namespace Orvane {
namespace StreamSvr {

// Both clocks start non-zero and setParam ignores a zero, so the division in PutPacket has a valid
// divisor even if setParam never supplies one.
CRtp2Frame::CRtp2Frame()
    : m_enc_type(0), m_pt(0), m_audioClock(8000), m_audioChannels(1), m_current(&m_first), m_lastNode(nullptr),
      m_nodeCount(0),
      m_frameTime(0), m_ticks(0), m_ntpSeconds(0), m_last_ts(0), m_lastSsrc(0), m_last_seq(0),
      m_rtp_count(0), m_notify(nullptr), m_dropOnLoss(0), m_lossFlag(0), m_ts(nullptr),
      m_privateType(255), m_lossTotal(0), m_lossRecent(0), m_vorbisPending(0), m_ptDecided(0),
      m_ptShared(0), m_foreignSeen(0), m_foreignSeq(0), m_videoClock(90000), m_errorCount(0),
      m_lossMarking(0), m_refusedAlone(false), m_kept(false), m_tsPendingOffset(0), m_tsReady(false), m_tsPendingLast(false), m_tsMarker(false)
{
    // Zeroing makes m_first.next null, which is how appendPacket knows that the next node still
    // has to be allocated.
    std::memset(&m_first, 0, sizeof m_first);
    std::memset(&m_ctx, 0, sizeof m_ctx);
    std::memset(&m_mpa, 0, sizeof m_mpa);
    std::memset(&m_vorbis, 0, sizeof m_vorbis);
}

CRtp2Frame::~CRtp2Frame()
{
    // The chain behind m_first is grown by appendPacket and survives every resetNodes, so it is
    // given back here.
    g_stmp.RtpNodeFree(&m_first);
    delete m_ts;
}

// Sets the codec and clocks but leaves sequence, timestamp and loss state alone. A clock of 0
// keeps the earlier value, while the channel count is taken as given. If the TS reader cannot be
// allocated, m_ts stays null and make_frame refuses the frames.
int CRtp2Frame::setParam(int encType, std::uint8_t payloadType, std::uint32_t audioClock,
                         std::uint32_t channels, std::uint32_t videoClock)
{
    m_enc_type = encType;
    m_pt = payloadType;
    if (audioClock > 0)
        m_audioClock = audioClock;
    m_audioChannels = channels;
    if (videoClock != 0)
        m_videoClock = videoClock;
    if (encType == rtpEncMp2t) {
        if (!m_ts)
            m_ts = new (std::nothrow) CTs2Frame();
    } else {
        // GetFrameLength, GetFrame, GetWidth and Reset choose the TS path by m_ts alone, so it
        // must be null for every other encode type.
        delete m_ts;
        m_ts = nullptr;
    }
    return 0;
}

// Keeps a copy of 1 to 1023 configuration bytes in m_ctx, which make_frame passes to the MPEG-4
// depacketizer. Other lengths are refused and leave the earlier configuration in place.
int CRtp2Frame::SetMpeg4Config(const std::uint8_t* config, int length)
{
    if (!config || length < 1 || length > 1023)
        return -1;
    std::memcpy(m_ctx.config, config, static_cast<std::size_t>(length));
    m_ctx.configLen = length;
    return 0;
}

// Both parameter sets are needed; one alone is refused. They go into m_ctx, the context that
// make_frame passes to the H.264 depacketizer.
int CRtp2Frame::SetH264ParamSets(const std::uint8_t* sps, int spsLength, const std::uint8_t* pps,
                                 int ppsLength)
{
    if (!sps || !pps || spsLength <= 0 || ppsLength <= 0)
        return -1;
    return orvane_stmp_StoreConfigUnits(&m_ctx, {{sps, spsLength}, {pps, ppsLength}}) ? 0 : -1;
}

// On success the headers are put in front of the next frame: m_vorbisPending makes GetFrameLength
// count them and GetFrame write them once. The analysing function is an optional table entry, and
// without it the call fails.
int CRtp2Frame::SetVorbisHeaders(const std::uint8_t* config, std::uint16_t length)
{
    if (!config || length == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid args, buf:%p, len:%u \n",
                          static_cast<const void*>(config), static_cast<unsigned>(length));
        return -1;
    }
    if (g_stmp.VorbisAnalyse && g_stmp.VorbisAnalyse(config, length, &m_vorbis) == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "SetVorbisHeaders success \n");
        m_vorbisPending = 1;
        return 0;
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vorbis_head_analyze fail,buf_len:%u \n",
                      static_cast<unsigned>(length));
    return -1;
}

// Takes p and length by reference so that the caller goes on with the stripped packet.
// m_refusedAlone stays true when the packet itself was rejected, which separates that -1 from one
// returned after the packet was let in.
bool CRtp2Frame::checkArgs(const std::uint8_t*& p, int& length, RtpHeaderLayout& h)
{
    m_kept = false;
    m_refusedAlone = true;
    if (!p) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtp2Frame::PutPacket buf is null \n");
        return false;
    }
    // A '$' opens the 4-byte prefix of RTP interleaved in an RTSP connection. It cannot be an RTP
    // header, whose version 2 puts the first byte in 0x80 to 0xBF.
    if (length >= 5 && p[0] == '$') {
        p += 4;
        length -= 4;
    }
    // A packet that is not RTP, or whose header runs past its end, is no
    // packet of the track: refused alone, it changes nothing. Were it one
    // that the sender numbered, the gap at the next packet tells.
    if (!readRtpHeader(p, length, h)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtp2Frame::PutPacket input invalid. len[%d]\n", length);
        return false;
    }
    m_refusedAlone = false;
    return true;
}

// Stores one packet in m_current and moves on. The node after it is allocated before anything is
// counted, so on failure the chain and m_current are unchanged, and m_current is never null.
int CRtp2Frame::appendPacket(const std::uint8_t* p, int length, const RtpHeaderLayout& h)
{
    g_stmp.RtpNodeReset(m_current);
    if (h.extOffset >= 0) {
        // The JPEG depacketizer gets the extension through the node's prefix. One that is too long
        // is logged and left out, but the packet is still stored.
        if (m_enc_type == rtpEncJpeg) {
            if (h.extLength <= static_cast<int>(sizeof m_current->prefix)) {
                std::memcpy(m_current->prefix, p + h.extOffset, static_cast<std::size_t>(h.extLength));
                m_current->prefixLen = h.extLength;
            } else {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "stream code error for ext_len(%d)\n", h.extLength);
            }
        }
        // extOffset points at the extension's 16-bit profile, so the seconds at +4 lie behind the
        // profile and the 16-bit length. A zero keeps the last known time.
        if (getBe16(p + h.extOffset) == 0xABAC && h.extLength >= 8) {
            std::uint32_t seconds = getBe32(p + h.extOffset + 4);
            if (seconds != 0)
                m_ntpSeconds = seconds;
        }
    }
    m_current->payload = p + h.headerLength;
    // Padding is cut off here, so the depacketizers see payload bytes only.
    m_current->payloadLen = length - h.headerLength - h.padding;
    if (!m_current->next && g_stmp.RtpNodeAlloc(m_current) != 0)
        return -1;
    ++m_nodeCount;
    m_lastNode = m_current;
    m_current = m_current->next;
    m_kept = true;
    return 0;
}

namespace {

// An H.264 unit of type t whose bytes after the unit header are q (n of
// them) comes first in its access unit: a delimiter, SEI, parameter set or
// SVC prefix, or the slice that begins the picture (first_mb_in_slice 0).
bool h264OpensPicture(int t, const std::uint8_t* q, int n)
{
    switch (t) {
    case 1:
    case 5:
        // first_mb_in_slice is Exp-Golomb coded, where 0 is the single bit 1. So 0x88 begins a
        // picture, while 0x40 (bits 010, value 1) continues one.
        return n > 0 && (q[0] & 0x80) != 0;
    case 6:
    case 7:
    case 8:
    case 9:
    case 14:
    case 15:
        return true;
    default:
        return false;
    }
}

// Finds the first unit inside the packet, whatever the packing, and asks h264OpensPicture about
// it. A cut-off or unknown packing gives false, which accountGap treats as loss.
bool h264PacketOpensPicture(const std::uint8_t* p, int n)
{
    if (n < 1)
        return false;
    int t = p[0] & 0x1F;
    if (t >= 1 && t <= 23)
        return h264OpensPicture(t, p + 1, n - 1);
    if (t == 24) {  // STAP-A: its first unit
        // The layout is one STAP-A byte, a 2-byte size, then the unit. With size 10 the packet
        // needs at least 3 + 10 = 13 bytes.
        int size = n >= 4 ? getBe16(p + 1) : 0;
        return size >= 1 && 3 + size <= n && h264OpensPicture(p[3] & 0x1F, p + 4, size - 1);
    }
    if (t == 28)  // FU-A: the start fragment of such a unit
        return n >= 2 && (p[1] & 0x80) != 0 && h264OpensPicture(p[1] & 0x1F, p + 2, n - 2);
    if (t == 0 && n >= 5 && p[1] == 0 && p[2] == 0 && p[3] == 1)  // a start code in front
        return h264OpensPicture(p[4] & 0x1F, p + 5, n - 5);
    return false;
}

// H.265: a delimiter, parameter set or prefix SEI, or the first segment of
// a picture (first_slice_segment_in_pic_flag).
bool h265OpensPicture(int t, const std::uint8_t* q, int n)
{
    if (t <= 31)
        return n > 0 && (q[0] & 0x80) != 0;
    return (t >= 32 && t <= 35) || t == 39;
}

bool h265PacketOpensPicture(const std::uint8_t* p, int n)
{
    if (n < 3)
        return false;
    // The type sits in bits 1 to 6 of the first byte of a 2-byte unit header: 0x40 gives 32, a
    // video parameter set.
    int t = (p[0] >> 1) & 0x3F;
    if (t <= 47)
        return h265OpensPicture(t, p + 2, n - 2);
    if (t == 48) {  // AP: its first unit
        // Here 2 header bytes and a 2-byte size come before the unit, which has a 2-byte header of
        // its own; hence the size of at least 2 and the slice data at p + 6.
        int size = n >= 6 ? getBe16(p + 2) : 0;
        return size >= 2 && 4 + size <= n && h265OpensPicture((p[4] >> 1) & 0x3F, p + 6, size - 2);
    }
    if (t == 49)  // FU: the start fragment of such a unit
        return (p[2] & 0x80) != 0 && h265OpensPicture(p[2] & 0x3F, p + 3, n - 3);
    return false;
}

} // namespace

// Used after a gap to tell whether the packet opens a new frame, so that only the old frame
// suffered. Encode types without a case cannot prove this and give false, which marks the new
// frame as damaged.
bool CRtp2Frame::isFrameStart(const std::uint8_t* p, int n) const
{
    switch (m_enc_type) {
    case rtpEncH264:
    case rtpEncH264Svc:
        return h264PacketOpensPicture(p, n);
    case rtpEncH265:
        return h265PacketOpensPicture(p, n);
    case rtpEncOwnVideo:
    case rtpEncOwnAudio:
        return n > 4 && std::memcmp(p, "OVAV", 4) == 0;
    case rtpEncMpeg4:  // a header's start code
        return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1;
    case rtpEncJpeg:  // fragment offset 0
        // Byte 0 of the RTP JPEG header is type-specific; the 24-bit fragment offset follows in
        // bytes 1 to 3.
        return n >= 8 && p[1] == 0 && p[2] == 0 && p[3] == 0;
    case rtpEncG711:
    case rtpEncL16:  // every packet is samples of its own
        return true;
    case rtpEncMpa:  // fragment offset 0
        return n > 4 && p[2] == 0 && p[3] == 0;
    case rtpEncAac: {  // a whole first access unit (a fragment may be a later one)
        if (n < 4)
            return false;
        int headerBits = getBe16(p);
        // The first 16 bits give the length of the access unit headers in bits, rounded up to
        // bytes here. With 16 bits the data starts at 4; a first header of 0x0640 then means
        // 0x0640 >> 3 = 200 bytes, so n must be at least 204.
        int data = 2 + (headerBits + 7) / 8;
        return headerBits >= 16 && data <= n && (getBe16(p + 2) >> 3) <= n - data;
    }
    case rtpEncVorbis:  // not a fragment, or the first one
        // The top two bits of the fourth byte are the fragment type: 0 unfragmented, 1 first, 2
        // middle, 3 last.
        return n >= 4 && (p[3] >> 6) <= 1;
    default:
        return false;
    }
}

// Tells from the last stored packet whether the gathered frame is complete although packets after
// it are missing. The default is false, since a missing packet may have been the frame's end, and
// accountGap then drops what was gathered.
bool CRtp2Frame::gatheredFrameEnded() const
{
    if (!m_lastNode)
        return false;
    switch (m_enc_type) {
    case rtpEncG711:
    case rtpEncL16:
        return true;
    case rtpEncVorbis: {  // not a fragment, or the last one
        const std::uint8_t* p = m_lastNode->payload;
        // A payload too short to hold the fragment type counts as a first fragment, so the frame
        // is not taken as ended.
        int f = m_lastNode->payloadLen >= 4 ? p[3] >> 6 : 1;
        return f == 0 || f == 3;
    }
    default:
        return false;
    }
}

// Rewinds the chain but keeps its nodes for reuse. Old next pointers therefore remain, and loops
// over the chain must be bounded by m_nodeCount, not by a null pointer alone.
void CRtp2Frame::resetNodes()
{
    m_nodeCount = 0;
    m_current = &m_first;
    m_lastNode = nullptr;
}

// Feeds whole TS packets until the reader completes a frame. The reader's 1 means the frame ends
// with this packet, 2 that it ended before it, so that packet must be fed again: at k = 3,
// consumed covers 4 packets or 3. Both become a return of 1; otherwise the last packet's result is
// returned.
int CRtp2Frame::feedTs(const std::uint8_t* data, int length, bool lastRun, int* consumed)
{
    int result = 0;
    int packets = length / TS_PACKET_SIZE;
    for (int k = 0; k < packets; ++k) {
        int last = (lastRun && k == packets - 1) ? 1 : 0;
        int r = m_ts->PutPacket(data + k * TS_PACKET_SIZE, TS_PACKET_SIZE, last);
        if (r == 1 || r == 2) {
            *consumed = (k + (r == 1 ? 1 : 0)) * TS_PACKET_SIZE;
            return 1;
        }
        result = r;
    }
    *consumed = packets * TS_PACKET_SIZE;
    return result;
}

// Gives 1 when the reader has a frame and 3 when it needs more. The chain is emptied either way,
// because its bytes are by then in the reader or copied to m_tsPending.
int CRtp2Frame::makeTsFrame()
{
    // Every gathered TS packet goes to the reader exactly once: what follows
    // a completed frame is kept and fed after that frame has been taken.
    // The RTP frame's end closes the TS frame only when the sender marked
    // it; otherwise (senders that pack TS packets regardless of PES
    // boundaries) the next PES start closes it.
    bool last = m_tsMarker;
    m_tsPendingLast = last;
    m_tsPending.clear();
    m_tsPendingOffset = 0;
    StmpRtpNode* node = &m_first;
    for (int i = 0; i < m_nodeCount && node; ++i, node = node->next) {
        // Rounds down to whole TS packets; a shorter tail of the payload is not fed.
        int whole = node->payloadLen / TS_PACKET_SIZE * TS_PACKET_SIZE;
        int consumed = 0;
        if (feedTs(node->payload, whole, last && i == m_nodeCount - 1, &consumed) == 1) {
            // The rest has to be copied, since the nodes are released below while these bytes wait
            // for the next Reset.
            m_tsPending.assign(node->payload + consumed, node->payload + whole);
            for (StmpRtpNode* n = node->next; ++i < m_nodeCount && n; n = n->next)
                m_tsPending.insert(m_tsPending.end(), n->payload,
                                   n->payload + n->payloadLen / TS_PACKET_SIZE * TS_PACKET_SIZE);
            resetNodes();
            return 1;
        }
    }
    resetNodes();
    return 3;
}

// Returns the depacketizer's result: 1 for a frame, 2 or 3 when there is none to take yet,
// negative on failure. A missing table entry or unknown encode type is refused with -1. The nodes
// stay gathered except on the TS path, so GetFrame can copy from them.
int CRtp2Frame::make_frame()
{
    int r = -1;
    bool refused = false;
    StmpRtpNode* f = &m_first;
    int n = m_nodeCount;
    switch (m_enc_type) {
    case rtpEncH264:
    case rtpEncH264Svc:
        r = g_stmp.RtpMakeH264(f, n, &m_ctx, m_enc_type == rtpEncH264Svc ? 1 : 0);
        break;
    case rtpEncH265:
        r = g_stmp.RtpMakeH265(f, n, &m_ctx);
        break;
    case rtpEncMp2t:
        if (m_ts)
            r = makeTsFrame();
        else
            refused = true;
        break;
    case rtpEncMpeg4:
        refused = !g_stmp.RtpMakeMpeg4;
        if (!refused)
            r = g_stmp.RtpMakeMpeg4(f, n, &m_ctx);
        break;
    case rtpEncJpeg:
        refused = !g_stmp.RtpMakeJpeg;
        if (!refused)
            r = g_stmp.RtpMakeJpeg(f, n, &m_ctx);
        break;
    case rtpEncAssist:
        refused = !g_stmp.RtpMakePrivate;
        if (!refused)
            r = g_stmp.RtpMakePrivate(f, n, &m_privateType);
        break;
    case rtpEncData:
        // RtpMakeRaw has no argument for reporting a private type, unlike RtpMakePrivate, so it is
        // set here.
        m_privateType = 13;
        refused = !g_stmp.RtpMakeRaw;
        if (!refused)
            r = g_stmp.RtpMakeRaw(f, n);
        break;
    case rtpEncOwnVideo:
    case rtpEncG711:
    case rtpEncOwnAudio:
    case rtpEncL16:
    case rtpEncRaw:
        refused = !g_stmp.RtpMakeRaw;
        if (!refused)
            r = g_stmp.RtpMakeRaw(f, n);
        break;
    case rtpEncMpa:
        refused = !g_stmp.RtpMakeMpa;
        if (!refused)
            r = g_stmp.RtpMakeMpa(f, n, &m_mpa);
        break;
    case rtpEncAac:
        refused = !g_stmp.RtpMakeAac;
        if (!refused)
            r = g_stmp.RtpMakeAac(f, n, m_audioClock, m_audioChannels);
        break;
    case rtpEncVorbis:
        refused = !g_stmp.RtpMakeVorbis;
        if (!refused)
            r = g_stmp.RtpMakeVorbis(f, n, &m_vorbis);
        break;
    default:
        refused = true;
        break;
    }
    if (refused) {
        // Stopping at 255 keeps the counter from returning to 0, which would start the log
        // messages again.
        if (m_errorCount < 255)
            ++m_errorCount;
        if (m_errorCount == 1)
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtp2Frame enc_type[%d] not right, num = %d!\n",
                              m_enc_type, m_errorCount);
        return -1;
    }
    if (r < 0 && m_errorCount == 0)
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtp2Frame::PutPacket make_frame[enc_type=%d] fail, ret = %d.\n",
                          m_enc_type, r);
    return r;
}

// Settles one gap in the sequence numbers. Inside a frame, or in marking mode, the gap marks the
// current frame. At a boundary the gathered packets are dropped, and the new frame is marked
// unless its opening packet is there. The caller updates m_last_seq afterwards.
void CRtp2Frame::accountGap(std::uint16_t seq, bool boundary, bool frameStart)
{
    bool loss = true;
    bool notified = false;
    if (boundary) {
        // The gap lies between two frames: the next one is whole when the
        // packet opens it; the gathered one lost its end.
        if (frameStart)
            loss = false;
        // The dropped frame is reported even when the new one is whole; notified then prevents a
        // second report of the same gap.
        if (m_nodeCount > 0 && m_notify) {
            m_notify->onPacketLoss(m_last_seq, seq);
            notified = true;
        }
        resetNodes();
    }
    if (loss) {
        // One report per gap.
        if (!m_lossMarking && m_notify && !notified)
            m_notify->onPacketLoss(m_last_seq, seq);
        m_lossFlag = 1;
    }
    if (!m_lossMarking) {
        // The 16-bit cast handles wrap-around: after 65534, packet 2 gives 3 missing (65535, 0 and
        // 1).
        std::uint32_t missing = static_cast<std::uint16_t>(seq - m_last_seq - 1);
        m_lossTotal += missing;
        m_lossRecent += missing;
    }
}

// Returns 1 when this packet completed a frame, 2 when a frame is ready without it and the packet
// must be put again after Reset, 3 when the marker came but no frame is ready, 0 when more is
// needed or the packet was ignored, and -1 on failure.
int CRtp2Frame::PutPacket(const std::uint8_t* p, int length)
{
    RtpHeaderLayout h;
    if (!checkArgs(p, length, h))
        return -1;
    // Tested before any sequence state changes, so the same packet can be put again later without
    // looking like a duplicate.
    if (m_tsReady) {
        m_kept = true;
        return 2;  // a TS frame fed after the last Reset is still to be read
    }

    std::uint8_t pt = p[1] & 0x7F;
    bool marker = (p[1] & 0x80) != 0;
    std::uint16_t seq = getBe16(p + 2);
    std::uint32_t ts = getBe32(p + 4);
    std::uint32_t ssrc = getBe32(p + 8);

    if (pt != m_pt) {
        // Only a packet of the track's source can be in its sequence space;
        // in a shared one it moves the space on only as the next number (a
        // gap then shows at the track's next packet), so a stray packet of
        // another payload type changes nothing.
        bool ours = m_rtp_count == 0 || ssrc == m_lastSsrc;
        if (m_last_seq != 0 && m_ptShared) {
            if (ours && seq == static_cast<std::uint16_t>(m_last_seq + 1))
                m_last_seq = seq;
            return 0;
        }
        if (!m_ptDecided && ours) {
            m_foreignSeen = 1;
            m_foreignSeq = seq;
        }
        return 0;
    }

    // A new timestamp starts with a clean flag. In marking mode the flag is kept until GetFrame
    // has handed it out.
    if (ts != m_last_ts && !m_lossMarking)
        m_lossFlag = 0;

    // Decide whether another payload type shares the sequence space before the
    // gap check, so the packet that proves it does not count as a gap.
    if (!m_ptDecided && m_foreignSeen) {
        // The track's first packet after a foreign one decides this for good. With foreign number
        // 42 and this packet 43 the space is shared, and setting m_last_seq to 42 lets the gap
        // check below pass.
        m_ptDecided = 1;
        m_ptShared = seq == static_cast<std::uint16_t>(m_foreignSeq + 1) ? 1 : 0;
        m_foreignSeen = 0;
        if (m_ptShared)
            m_last_seq = static_cast<std::uint16_t>(m_foreignSeq);
    }

    // A new SSRC has unrelated numbering, so no gap is seen there. The cast makes 0 the successor
    // of 65535.
    bool gap = m_rtp_count > 0 && ssrc == m_lastSsrc && seq != static_cast<std::uint16_t>(m_last_seq + 1);
    bool boundary = ts != m_last_ts && !m_lossMarking;
    // A gathered frame whose packets are frames of their own is whole before
    // a gap: it is given out first and the gap counted when this packet
    // comes again.
    bool wholeBefore = false;
    if (gap) {
        if (seq == m_last_seq)
            return 0;  // duplicate
        // Example: G.711 packet 10 is gathered and 13 arrives with a new timestamp. The frame goes
        // out with result 2; when 13 is put again after Reset nothing is gathered, so accountGap
        // runs and counts 2 missing.
        wholeBefore = boundary && m_nodeCount > 0 && gatheredFrameEnded();
        if (!wholeBefore)
            accountGap(seq, boundary, boundary && isFrameStart(p + h.headerLength, length - h.headerLength - h.padding));
    }

    if (ssrc != m_lastSsrc || m_rtp_count == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, ">>> RTP SSRC CHANGES from [%08x] to [%08x]\n", m_lastSsrc, ssrc);
        if (m_notify)
            m_notify->onSsrcChange(m_lastSsrc, ssrc);
    }

    // With the first packet's own timestamp as the start, the difference below is 0 and the frame
    // time begins at 0.
    if (m_rtp_count == 0) {
        m_last_ts = ts;
        m_lossFlag = 0;
    }

    // A changed timestamp ends the gathered frame even if its marker was lost or never sent.
    // m_tsMarker is cleared so that the TS reader does not take this as a marked end.
    if (m_nodeCount > 0 && ts != m_last_ts) {
        m_tsMarker = false;
        int r = make_frame();
        if (r < 0) {
            if (m_errorCount == 0)
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "make frame failed, ret = %d\n", r);
            return -1;
        }
        if (r != 2 && r != 3) {
            m_kept = true;
            return 2;
        }
        if (wholeBefore)
            accountGap(seq, boundary, isFrameStart(p + h.headerLength, length - h.headerLength - h.padding));
    }

    if (appendPacket(p, length, h) != 0)
        m_lossFlag = 1;  // not stored: the frame has a hole

    // Unsigned subtraction survives the wrap of the 32-bit timestamp: from 0xFFFFFF00 to 0x100 is
    // 512 ticks. At a 90000 clock, 3600 ticks add 40 ms.
    std::uint32_t d = ts - m_last_ts;
    m_ticks += d;
    std::uint32_t clock = m_enc_type <= 10 ? m_videoClock : m_audioClock;
    m_frameTime = m_ticks * 1000 / clock;

    m_last_ts = ts;
    m_lastSsrc = ssrc;
    m_last_seq = seq;
    ++m_rtp_count;

    // Comes after the sequence state is updated, so the next packet is compared with this one. The
    // flag stays set until the timestamp changes, so the remaining packets of the damaged frame
    // are dropped as well.
    if (m_lossFlag && m_dropOnLoss && !m_lossMarking) {
        Reset();
        return 0;
    }

    if (!marker)
        return 0;
    m_tsMarker = true;
    int r = make_frame();
    if (r < 0) {
        if (m_errorCount == 0)
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "make frame err for ret(%d)\n", r);
        return -1;
    }
    if (r == 1)
        return 1;
    if (r == 2 || r == 3)
        return 3;
    return 0;
}

// For packets that are to be processed at once: sequence, timestamp and marker are not looked at,
// and no loss is counted. Nodes left from before would join the frame, so Reset must come first.
int CRtp2Frame::PutSinglePacket(const std::uint8_t* p, int length)
{
    RtpHeaderLayout h;
    if (!checkArgs(p, length, h))
        return -1;
    appendPacket(p, length, h);
    int r = make_frame();
    if (r == 1)
        return 1;
    return r < 0 ? -1 : 0;
}

// Valid once a frame has been reported, since the depacketizer settles what each node contributes.
// A TS frame is held by the reader, not by the nodes.
int CRtp2Frame::GetFrameLength()
{
    if (m_ts)
        return m_ts->GetFrameLength();
    int len = 0;
    StmpRtpNode* node = &m_first;
    for (int i = 0; i < m_nodeCount && node; ++i, node = node->next)
        len += g_stmp.RtpNodeLength(node);
    if (m_enc_type == rtpEncVorbis && m_vorbisPending)
        len += m_vorbis.length;
    return len;
}

// The size check comes before any state changes, so after -1 the caller can retry with a larger
// buffer and still get the loss mark and the Vorbis headers. The nodes stay until Reset.
int CRtp2Frame::GetFrame(std::uint8_t* dst, int capacity, std::uint8_t* mark)
{
    int need = GetFrameLength();
    if (!dst || need < 0 || capacity < need)
        return -1;
    std::uint8_t rtpLoss = m_lossFlag;
    // Only marking mode hands out the RTP loss flag. It is cleared here even when mark is null, so
    // that one loss marks one frame.
    if (m_lossMarking) {
        if (mark)
            *mark = rtpLoss;
        m_lossFlag = 0;
    }
    if (m_ts) {
        std::uint8_t tsLoss = 0;
        int n = m_ts->GetFrame(dst, capacity, &tsLoss);
        if (mark)
            *mark = static_cast<std::uint8_t>((m_lossMarking ? rtpLoss : 0) | tsLoss);
        return n;
    }
    std::uint8_t* p = dst;
    if (m_enc_type == rtpEncVorbis && m_vorbisPending) {
        std::memcpy(p, m_vorbis.data, m_vorbis.length);
        p += m_vorbis.length;
        m_vorbisPending = 0;
    }
    StmpRtpNode* node = &m_first;
    for (int i = 0; i < m_nodeCount && node; ++i, node = node->next)
        p += g_stmp.RtpNodeCopy(node, p, nullptr);
    int len = static_cast<int>(p - dst);
    // L16 samples arrive in network byte order and are swapped in place: 12 34 becomes 34 12. An
    // odd last byte is left as it is, and a bad length is only logged.
    if (m_enc_type == rtpEncL16) {
        int ret = 0;
        if (len == 0)
            ret = -1;
        else if (len % 2)
            ret = -2;
        for (int i = 0; i + 1 < len; i += 2) {
            std::uint8_t b = dst[i];
            dst[i] = dst[i + 1];
            dst[i + 1] = b;
        }
        if (ret < 0)
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "data error, ret = %d, frame_len = %d\n", ret, len);
    }
    return len;
}

// Releases the frame just read; sequence, timestamp and loss state go on. On a TS track the kept
// packets are fed next and may complete another frame at once; m_tsReady then makes PutPacket
// return 2 until that one is read and Reset is called again.
void CRtp2Frame::Reset()
{
    resetNodes();
    if (!m_ts)
        return;
    m_ts->Reset();
    m_tsReady = false;
    // This ends because feedTs either reports a frame or consumes every whole packet. With 5
    // packets kept and a frame ending with the third, 2 remain for the next Reset.
    while (m_tsPendingOffset + TS_PACKET_SIZE <= m_tsPending.size()) {
        int consumed = 0;
        const std::uint8_t* data = m_tsPending.data() + m_tsPendingOffset;
        int length = static_cast<int>(m_tsPending.size() - m_tsPendingOffset);
        int r = feedTs(data, length, m_tsPendingLast, &consumed);
        m_tsPendingOffset += static_cast<std::size_t>(consumed);
        if (r == 1) {
            m_tsReady = true;
            break;
        }
    }
    if (m_tsPendingOffset + TS_PACKET_SIZE > m_tsPending.size() && !m_tsReady) {
        m_tsPending.clear();
        m_tsPendingOffset = 0;
    }
}

std::uint16_t CRtp2Frame::GetWidth()
{
    return m_ts ? static_cast<std::uint16_t>(m_ts->GetWidth()) : m_ctx.width;
}

std::uint16_t CRtp2Frame::GetHeight()
{
    return m_ts ? static_cast<std::uint16_t>(m_ts->GetHeight()) : m_ctx.height;
}

// Raw, assist and data tracks are sorted out before the numeric split into video (up to 10) and
// audio. A video frame of unlisted kind is reported as 'P'.
int CRtp2Frame::GetFrameType()
{
    if (m_ts)
        return m_ts->GetFrameType();
    if (m_enc_type == rtpEncRaw)
        return 'I';
    if (m_enc_type == rtpEncAssist || m_enc_type == rtpEncData)
        return 'W';
    if (m_enc_type <= 10) {
        switch (m_ctx.frameKind) {
        case stmpFrameI: return 'I';
        case stmpFrameB: return 'B';
        case stmpFrameJpeg: return 'J';
        default: return 'P';
        }
    }
    return 'A';
}

// Gives 1 when the TS reader's frame-only value is 0, and 0 for every other kind of track. It also
// stores that value in m_ctx.frameCoding, so the call is not a pure query.
int CRtp2Frame::IsFieldCoded()
{
    if (!m_ts)
        return 0;
    m_ctx.frameCoding = static_cast<std::uint32_t>(m_ts->GetFrameOnly());
    return m_ts->GetFrameOnly() == 0 ? 1 : 0;
}

// Translates the reader's stream kind into the numbers of this switch. A kind without a case gives
// -1, so support for a new one needs an entry here.
int CRtp2Frame::GetTsEncodeType()
{
    if (!m_ts || m_enc_type != rtpEncMp2t) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "error process crash!\n");
        return -1;
    }
    int k = m_ts->GetEncodeType();
    switch (k) {
    case tsKindMpeg4: return 1;
    case tsKindH264: return 2;
    case tsKindMpeg2: return 9;
    case tsKindG711A: return 14;
    case tsKindG711U: return 10;
    case tsKindMpa: return 33;
    default:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "do not support type: %d\n", k);
        return -1;
    }
}

// The recent count restarts with each call, even when recent is null, while the total runs on.
// After 3 losses a call gives 3 and 3; after 2 more it gives 5 and 2.
int CRtp2Frame::GetLossCount(std::uint32_t* total, std::uint32_t* recent)
{
    if (total)
        *total = m_lossTotal;
    if (recent)
        *recent = m_lossRecent;
    m_lossRecent = 0;
    return 0;
}

} // namespace StreamSvr
} // namespace Orvane
