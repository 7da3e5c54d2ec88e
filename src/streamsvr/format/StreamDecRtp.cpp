/*
 * Gathers RTP packets into frames and gives them out as raw frames, own frames or the packets
 * themselves. Input stores each packet that CRtp2Frame keeps and records its answer in m_state: 0
 * while gathering, 1 when the packet ended the frame, 2 when it already belongs to the next.
 * Output delivers the finished frame, and finishFrame then clears the store and feeds the unused
 * rest of the last packet again, which may complete another frame at once. SetParam has to run
 * before the first packet, and a finished frame must be taken before the next Input or it is
 * dropped.
 */
#include "streamsvr/format/StreamDecRtp.h"

#include <ctime>

#include "infra/Time.h"
#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Seconds from 1900 to 1970; ownFrame subtracts it to turn NTP seconds into Unix seconds.
const std::uint64_t kNtpEpochOffset = 2208988800ULL;

// Indexed by sample rate code, so the order matters more than the values: code 2 is 8000 and code
// 13 is 64000. SetParam lets only 1 to 13 through, which leaves entry 0 unread.
const std::uint32_t kSampleRates[14] = {0,     4000,  8000,  11025,  16000,  20000, 22050,
                                        32000, 44100, 48000, 96000, 128000, 192000, 64000};

bool isRawBacked(const CMediaFrame& f) { return f.getMemoryType() == CMediaFrame::memRaw; }

// The raw info of a raw-buffer packet, null for any other.
CMediaFrame::RawInfo* rawInfoOf(CMediaFrame& f) { return isRawBacked(f) ? f.getRawInfo() : nullptr; }

// The part of the current second only, 0 to 999: 345678901 ns gives 345.
std::uint16_t localMilliseconds()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
}

} // namespace

// Skips one frame number per report, whatever the arguments say, so readers of the output see a
// gap in the sequence.
void CStreamDecRtpNotify::onPacketLoss(std::uint32_t, std::uint32_t)
{
    if (!m_decoder)
        return;
    STREAMSVR_LOG(CStreamLog::levelInfo, "CStreamDecRtp[%p], discover lost frame seq %d\n",
                  static_cast<void*>(m_decoder), static_cast<int>(m_decoder->m_frame_seq));
    m_decoder->m_frame_seq += 1;
}

// The allocation may give null instead of throwing; the methods that use the converter test for
// that, and SetParam and Input answer parserNoConverter.
CStreamDecRtp::CStreamDecRtp(int srcType, int dstType)
    : CStreamDec(srcType, dstType), m_rtp2frame(new (std::nothrow) CRtp2Frame),
      m_packet_count(0), m_state(0), m_read_index(0), m_resume(0), m_notify(this), m_frame_seq(0), m_own_clock(0),
      m_own_last_ms(0)
{
    std::memset(&m_param, 0, sizeof m_param);
    if (m_rtp2frame)
        m_rtp2frame->SetNotify(&m_notify);
}

CStreamDecRtp::~CStreamDecRtp()
{
    Reset();
    // Deleted in the body, while m_notify still exists: members are destroyed only afterwards, so
    // the converter does not outlive the object it reports to.
    delete m_rtp2frame;
}

// Corrects param in place, so the caller sees the values really used: a channel out of range
// becomes 0 and an unknown rate code becomes 2, which is 8000. The audio checks run for video
// streams too.
int CStreamDecRtp::SetParam(RtpStreamParam& param)
{
    if (!m_rtp2frame)
        return parserNoConverter;
    if (param.audio.audio_channel >= RtpStreamParam::maxAudioPairs) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "audio channel(%d) invalid max is %d\n",
                          static_cast<int>(param.audio.audio_channel), static_cast<int>(RtpStreamParam::maxAudioPairs));
        param.audio.audio_channel = 0;
    }
    RtpStreamParam::AudioPair& pair = param.audio.pairs[param.audio.audio_channel];
    std::uint32_t rate;
    if (pair.sampleRateCode >= 1 && pair.sampleRateCode <= 13) {
        rate = kSampleRates[pair.sampleRateCode];
    } else {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "sample rate(%d) invalid max is %d\n",
                          static_cast<int>(pair.sampleRateCode), 14);
        pair.sampleRateCode = 2;
        rate = 8000;
    }
    m_rtp2frame->setParam(param.encodeType, param.payloadType, rate, pair.toneNum, param.video.clockRate);
    switch (param.encodeType) {
    case rtpEncMpeg4:
        m_rtp2frame->SetMpeg4Config(param.video.mpeg4.data, param.video.mpeg4.length);
        break;
    case rtpEncH264:
    case rtpEncH264Svc:
        m_rtp2frame->SetH264ParamSets(param.video.h264.sps, static_cast<int>(param.video.h264.spsLength),
                                      param.video.h264.pps, static_cast<int>(param.video.h264.ppsLength));
        break;
    case rtpEncVorbis:
        m_rtp2frame->SetVorbisHeaders(param.audio.vorbis.data, param.audio.vorbis.length);
        break;
    default:
        break;
    }
    m_rtp2frame->setDropOnLoss(param.dropOnLoss);
    m_frame_header.setCheckDisabled(param.checkSwitch);
    // Loss marks are of use only when the own header has an A1 item, where ownFrame puts the mark.
    m_rtp2frame->setLossMarking(m_frame_header.hasA1Item() ? 1 : 0);
    // Copied last, so m_param holds the corrected channel and rate code that ownFrame later uses
    // as indexes and header values.
    m_param = param;
    return 0;
}

int CStreamDecRtp::handOver(const std::uint8_t* data, int length)
{
    if (m_param.nonStandard == 1 && m_param.encodeType == rtpEncRaw)
        return m_rtp2frame->PutSinglePacket(data, length);
    return m_rtp2frame->PutPacket(data, length);
}

// Gives one packet, or each unit of an interleaved buffer from offset from on, to the converter.
// kept tells whether at least one unit is held, so that input stores the packet. m_resume is left
// at the first unit still to be fed, or 0 when there is none or the whole packet is meant.
int CStreamDecRtp::feed(const CMediaFrame& packet, std::uint32_t from, bool& kept)
{
    m_resume = 0;
    kept = false;
    const std::uint8_t* p = packet.getBuffer();
    std::uint32_t n = packet.size();
    if (!p || n == 0)
        return 0;  // nothing to refuse
    // A first byte other than '$' means a single bare RTP packet. With from above 0 the walk is
    // already inside an interleaved buffer, so the test is skipped.
    if (from == 0 && p[0] != '$') {
        int answer = handOver(p, static_cast<int>(n));
        kept = m_rtp2frame->lastKept();
        // A packet refused by itself does not harm the frame being gathered, so it is reported as
        // 0, need more.
        return answer < 0 && m_rtp2frame->refusedAlone() ? 0 : answer;
    }
    int answer = 0;
    std::uint32_t off = from;
    // A unit is a 4-byte head, with a big-endian length in its last two bytes, and at least one
    // byte of data. off < n is tested first because the unsigned difference would wrap. With n 30
    // and a first length of 10, the second unit starts at 14; if the first one ends the frame,
    // m_resume becomes 14.
    while (off < n && n - off >= 5) {
        std::uint32_t len = getBe16(p + off + 2);
        // A unit that claims more than the input holds ends the walk; what
        // came before it stands.
        if (static_cast<std::uint64_t>(off) + 4 + len > n)
            break;
        int a = handOver(p + off + 4, static_cast<int>(len));
        kept = kept || m_rtp2frame->lastKept();
        // A unit refused as malformed is passed over: the frame and the
        // units around it go on as if it were not there.
        if (a < 0 && m_rtp2frame->refusedAlone()) {
            off += len + 4;
            continue;
        }
        answer = a;
        if (answer != 0) {
            // Once the frame is taken, feeding goes on with the unit not
            // taken (2) or with the one after the unit that ended it (1);
            // from the first unit again, units of other frames before the
            // frame's end would make frames without end.
            if (answer == 2)
                m_resume = off;
            else if (answer == 1 && n - (off + 4 + len) >= 5)
                m_resume = off + 4 + len;
            break;
        }
        off += len + 4;
    }
    return answer;
}

int CStreamDecRtp::Input(const CMediaFrame& packet)
{
    return input(packet, 0);
}

// Shared by Input, which starts at 0, and finishFrame, which starts at the saved offset.
int CStreamDecRtp::input(const CMediaFrame& packet, std::uint32_t from)
{
    if (!m_rtp2frame)
        return parserNoConverter;
    CMediaFrame pkt(packet);
    // The limit is tested before feeding, so the packets gathered so far are given up and this one
    // starts a new frame.
    if (m_packet_count >= maxPackets) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "frame packet count exceed %d! clean to go ahead.\n", maxPackets);
        if (isRawBacked(pkt)) {
            CMediaFrame::RawInfo* info = rawInfoOf(pkt);
            if (info && info->frameEnd && info->state) {
                *info->frameEnd = info->endOffset;
                *info->state = 1;
            } else {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "tmp_ext_rtp_info is NULL. \n");
            }
        }
        Reset();
    }
    // Output was not called to its end; the old frame is discarded here so that its packets do not
    // mix with the new ones.
    if (m_state == 1 || m_state == 2) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "frame not taken yet, take it first. \n");
        Reset();
    }
    bool kept = false;
    m_state = feed(pkt, from, kept);
    if (m_state == 0 && !kept) {
        // Refused as malformed, of another payload type, or a duplicate:
        // nothing holds it, and the frame being gathered stays as it was.
        // Copy-saving receive stops sparing copies: the separator took frame
        // bounds from this packet's header too.
        CMediaFrame::RawInfo* info = rawInfoOf(pkt);
        if (info && info->state)
            *info->state = 3;
        return parserNeedMore;
    }
    if (m_state >= 0) {
        if (m_packet_count >= maxPackets) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "frame packet count exceed %d, and clean to go ahead failed.\n", maxPackets);
            return parserFailed;
        }
        // The store grows with the largest frame seen, not to its limit:
        // thousands of sessions each holding 2048 empty slots cost memory.
        std::size_t slot = static_cast<std::size_t>(m_packet_count++);
        // m_packet_count counts the slots in use, while the vector keeps its largest size: Reset
        // empties slots without removing them, and they are filled again from the front.
        if (slot < m_packets.size())
            m_packets[slot] = pkt;
        else
            m_packets.push_back(pkt);
        // Answer 3 stores the packet but finishes no frame. m_state goes back to 0, otherwise
        // Output would take the value for a finished frame.
        if (m_state == 3) {
            CMediaFrame::RawInfo* info = rawInfoOf(pkt);
            if (info && info->state)
                *info->state = 3;
            m_state = 0;
            return parserNeedMore;
        }
        return (m_state == 1 || m_state == 2) ? parserOutputReady : parserNeedMore;
    }
    CMediaFrame::RawInfo* info = rawInfoOf(pkt);
    // The bound is set to the start of the failed packet: endOffset 5000 and size 1400 give 3600.
    // The packet limit above uses endOffset itself.
    if (info && info->frameEnd && info->state) {
        *info->frameEnd = info->endOffset - pkt.size();
        *info->state = 1;
    }
    Reset();
    return parserFailed;
}

// Takes the attributes from the converter, or from the payload's own header for the two own stream
// kinds. A wallSeconds of 0 means the current time. In the first case each call uses up one frame
// number.
void CStreamDecRtp::setAttributes(CMediaFrame& frame, std::uint64_t wallSeconds)
{
    if (m_param.encodeType != rtpEncOwnVideo && m_param.encodeType != rtpEncOwnAudio) {
        frame.setType(m_rtp2frame->GetFrameType());
        std::uint64_t ms = m_rtp2frame->GetTime();
        // The 64-bit time is split into low and high halves: 4294967301 ms gives 5 and 1.
        frame.setTimeStamp(static_cast<std::uint32_t>(ms), static_cast<std::uint32_t>(ms >> 32), 0);
        frame.setTime(static_cast<double>(wallSeconds ? wallSeconds
                                                      : static_cast<std::uint64_t>(Infra::CTime::getCurrentUTCtime())));
        frame.setSequence(m_frame_seq++);
        frame.setChannel(m_param.channel);
        return;
    }
    // The payload is an own frame: its header carries the attributes.
    const std::uint8_t* h = frame.getBuffer();
    // Too short for the basic header, so no header field is read and a local frame number stands
    // in.
    if (!h || frame.size() < OvFrameHeader::basicSize) {
        frame.setSequence(m_frame_seq++);
        frame.setChannel(m_param.channel);
        return;
    }
    switch (h[4]) {
    case ovFrameAudio: frame.setType('A'); break;
    case ovFrameP: frame.setType('P'); break;
    case ovFrameI: frame.setType('I'); break;
    case ovFrameJpeg: frame.setType('J'); break;
    case ovFrameAssist:
        if (h[5] == 6)
            frame.setType('W');
        else if (h[5] == 0)
            frame.setType('M');
        break;
    default: break;
    }
    // One 32-bit word packs year since 2000, month, day, hour, minute and second in 6, 4, 5, 5, 6
    // and 6 bits, from the top down. A year field of 24 gives tm_year 124, a month field of 3
    // gives tm_mon 2. timegm reads the result as UTC.
    std::uint32_t dt = getLe32(h + 16);
    std::tm tm{};
    tm.tm_year = 2000 + static_cast<int>(dt >> 26) - 1900;
    tm.tm_mon = static_cast<int>((dt >> 22) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((dt >> 17) & 0x1F);
    tm.tm_hour = static_cast<int>((dt >> 12) & 0x1F);
    tm.tm_min = static_cast<int>((dt >> 6) & 0x3F);
    tm.tm_sec = static_cast<int>(dt & 0x3F);
    std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm));
    if (seconds < 0)
        seconds = 0;
    std::uint16_t ms = getLe16(h + 20);
    // The first frame sets the clock from date and milliseconds; later ones add the 16-bit
    // difference, which stays right across a wrap: from 65530 to 14 is 20 ms. Reset leaves this
    // clock alone, so it runs on from frame to frame.
    if (m_own_clock == 0)
        m_own_clock = static_cast<std::uint64_t>(seconds) * 1000 + ms;
    else
        m_own_clock += static_cast<std::uint16_t>(ms - m_own_last_ms);
    m_own_last_ms = ms;
    frame.setTimeStamp(static_cast<std::uint32_t>(m_own_clock), static_cast<std::uint32_t>(m_own_clock >> 32), 0);
    frame.setTime(static_cast<double>(seconds));
    frame.setSequence(getLe32(h + 8));
    frame.setChannel(m_param.channel);
}

// Builds header and payload in one buffer. The length comes first because it fixes the payload's
// place; the header is written last because the A1 flag is known only after GetFrame. A failure
// gives an empty frame.
CMediaFrame CStreamDecRtp::ownFrame(int payloadLength)
{
    CRtp2Frame& d = *m_rtp2frame;
    int t = d.GetFrameType();
    std::uint64_t ms = d.GetTime();
    OvFrameHeader& hd = m_frame_header;
    hd.setChannel(m_param.channel);
    hd.setFrameType(static_cast<std::uint8_t>(t));
    // The same number that setAttributes gives the frame below; only that call moves it on.
    hd.setSequence(m_frame_seq);
    // Keeps the low 16 bits: 70000 ms is stored as 4464.
    hd.setTimeMs(static_cast<std::uint16_t>(ms));
    std::uint64_t ntp = d.GetNtpTime();
    // An extension time before 1970 cannot be a wall time.
    std::int64_t seconds = ntp >= kNtpEpochOffset ? static_cast<std::int64_t>(ntp - kNtpEpochOffset)
                                                  : Infra::CTime::getCurrentUTCtime();
    hd.setDateTime(seconds);
    // For a transport stream the encode type is known only from the data, so it is taken again for
    // each frame.
    if (m_param.encodeType == rtpEncMp2t)
        m_param.ownEncodeType = static_cast<std::uint8_t>(d.GetTsEncodeType());
    else if (m_param.encodeType == rtpEncAssist || m_param.encodeType == rtpEncData)
        hd.setSubType(d.GetPrivateType());
    hd.setEncodeType(m_param.ownEncodeType);
    if (t == 'I' || t == 'J' || t == 1) {
        hd.setVideoFlags(static_cast<std::uint8_t>(d.IsFieldCoded()));
        hd.setPictureSize(d.GetWidth(), d.GetHeight());
        // The measured rate is preferred, cut to whole frames; until there is one, the configured
        // rate is used.
        if (m_statis.m_frame_rate > 0.0f) {
            hd.setFrameRate(static_cast<std::uint8_t>(static_cast<int>(m_statis.m_frame_rate)));
        } else {
            STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "m_statis.m_frame_rate:%f invalid, frame_rate:%d \n",
                              static_cast<double>(m_statis.m_frame_rate), static_cast<int>(m_statis.m_frame_rate));
            hd.setFrameRate(m_param.video.frameRate);
        }
    } else if (t == 'A') {
        std::uint8_t i = m_param.audio.audio_channel;
        // MPEG audio states its channels and rate in the stream, and those replace the configured
        // pair. Layer 3 also changes the encode type set above.
        if (m_param.encodeType == rtpEncMpa) {
            if (d.GetAudioLayer() == 3)
                hd.setEncodeType(33);
            hd.setAudioParams(static_cast<std::uint8_t>(d.GetAudioChannels()), d.GetAudioRateCode());
        } else {
            hd.setAudioParams(m_param.audio.pairs[i].toneNum, m_param.audio.pairs[i].sampleRateCode);
        }
        hd.setAudioExt(m_param.audio.audio_total_num, i);
    }
    if (hd.hasA0Item())
        hd.setA0Value(localMilliseconds());
    std::uint32_t headerLength = 0;
    std::uint32_t total = hd.computeLength(static_cast<std::uint32_t>(payloadLength), &headerLength);
    CMediaFrame frame(total, CMediaFrame::memPacket);
    if (!frame.valid() || !frame.resize(total)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamDecRtp::Output frame alloc failed!\n");
        return CMediaFrame();
    }
    // Run after the allocation, so a failed allocation uses up no frame number.
    setAttributes(frame, static_cast<std::uint64_t>(seconds));
    std::uint8_t mark = 0;
    std::uint8_t* buf = frame.getBuffer();
    if (d.GetFrame(buf + headerLength, payloadLength, &mark) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamDecRtp::Output frame copy failed!\n");
        return CMediaFrame();
    }
    if (hd.hasA1Item())
        hd.setA1Flag(mark);
    if (hd.write(buf, total) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamDecRtp::Output own frame write failed!\n");
        return CMediaFrame();
    }
    return frame;
}

// Ends the life of the frame just given out. With state 1 and nothing left in the packet a reset
// is enough; otherwise the last packet goes in again from m_resume.
void CStreamDecRtp::finishFrame(bool logMissingInfo)
{
    if (m_state == 1 && m_resume == 0) {
        Reset();
    } else if (m_state == 1 || m_state == 2) {
        // Packet and offset are copied out first, because Reset empties the slots and sets
        // m_resume to 0.
        CMediaFrame last = m_packets[static_cast<std::size_t>(m_packet_count - 1)];
        std::uint32_t from = m_resume;
        if (isRawBacked(last)) {
            CMediaFrame::RawInfo* info = rawInfoOf(last);
            if (info && info->state)
                *info->state = 2;
            else if (logMissingInfo)
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "tmp_ext_rtp_info is NULL!\n");
        }
        Reset();
        // One re-feed: input never comes back here, so this cannot recurse;
        // every re-feed starts further into the packet, so a packet gives
        // out at most one frame per unit.
        input(last, from);
    }
}

// Gives one packet per call. An empty frame marks the end, and only that last call runs
// finishFrame, so the caller has to go on until it gets one.
CMediaFrame CStreamDecRtp::packetOutput()
{
    // In state 2 the last stored packet belongs to the next frame: of 4 stored, 3 are given out.
    std::int32_t n = m_packet_count - (m_state == 2 ? 1 : 0);
    if (m_read_index < n) {
        CMediaFrame out(m_packets[static_cast<std::size_t>(m_read_index)]);
        setAttributes(out, 0);
        // Counted once per frame, not once per packet.
        if (m_read_index == 0)
            m_statis.update(out);
        ++m_read_index;
        return out;
    }
    finishFrame(false);
    return CMediaFrame();
}

CMediaFrame CStreamDecRtp::Output()
{
    CMediaFrame out;
    if (!m_rtp2frame || m_state <= 0)
        return out;
    if (m_dstType == streamRtp)
        return packetOutput();
    int length = m_rtp2frame->GetFrameLength();
    if (length > 0) {
        // Own video and audio streams already carry their header in the payload, so they take the
        // plain path below.
        if (m_dstType == streamPrivateFrame && m_param.encodeType != rtpEncOwnVideo &&
            m_param.encodeType != rtpEncOwnAudio) {
            out = ownFrame(length);
        } else {
            CMediaFrame f(static_cast<std::uint32_t>(length), CMediaFrame::memPacket);
            if (!f.valid() || !f.resize(static_cast<std::uint32_t>(length))) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamDecRtp::Output frame alloc failed!\n");
            } else if (m_rtp2frame->GetFrame(f.getBuffer(), length, nullptr) >= 0) {
                setAttributes(f, 0);
                out = f;
            }
        }
        m_statis.update(out);
    }
    // Runs even when no frame could be built, so a failure does not block later input. The re-feed
    // may leave m_state at 1 or 2 again, and the next Output then has a frame without new input.
    finishFrame(true);
    return out;
}

// Clears what belongs to the frame being gathered. Frame numbers, the own clock and the statistics
// go on.
void CStreamDecRtp::Reset()
{
    if (!m_rtp2frame)
        return;
    m_rtp2frame->Reset();
    for (CMediaFrame& f : m_packets) {
        // Slots are filled from the front, so behind the first empty one there is nothing left to
        // release.
        if (!f.valid())
            break;
        f = CMediaFrame();
    }
    m_packet_count = 0;
    m_state = 0;
    m_read_index = 0;
    m_resume = 0;
}

// Without a converter only the two rates are set, and the other fields keep the caller's values.
int CStreamDecRtp::GetStatis(ParserStatisInfo& info)
{
    info.bitRate = m_statis.m_bit_rate;
    info.frameRate = m_statis.m_frame_rate;
    if (m_rtp2frame) {
        info.ssrc = m_rtp2frame->GetLastSsrc();
        m_rtp2frame->GetLossCount(&info.lostTotal, &info.lostRecent);
        info.lastSequence = m_rtp2frame->GetLastSeq();
    }
    return 0;
}

} // namespace StreamSvr
} // namespace Orvane
