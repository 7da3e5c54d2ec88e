/*
 * Unpacks received RTP into own frames or raw frames, with one parser per selected track.
 * setParameter turns each selected media of the SDP into an RtpStreamParam with codec, clock,
 * audio layout and channel and gives it to the parser; packets then run through the base class's
 * putPacket and getPacket. Channels from setTrackId and two of the options are copied into that
 * record, so they have to be set before setParameter. getTrackInfo adds the parser's receive
 * statistics to the track record for own frames.
 */
#include "streamsvr/format/TransformatRtpRaw.h"

#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/SdpHelper.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

// Log lines of this file carry the source name "transformatrtpraw", which is
// part of their text, whatever the file is called.
#define RTPRAW_LOG_OBJ(level, ...) STREAMSVR_LOG_OBJ_AT("transformatrtpraw", nullptr, level, __VA_ARGS__)

CTransformatRtpRaw::CTransformatRtpRaw(int dstType, int srcType) : m_configured(false)
{
    m_dst_packet_type = static_cast<std::uint32_t>(dstType);
    m_src_packet_type = static_cast<std::uint32_t>(srcType);
    RTPRAW_LOG_OBJ(CStreamLog::levelInfo, "create CTransformatRtpRaw, dstPktType=%d\n", dstType);
}

CTransformatRtpRaw::~CTransformatRtpRaw()
{
    RTPRAW_LOG_OBJ(CStreamLog::levelInfo, "destroy CTransformatRtpRaw, dstPktType=%d\n",
                      static_cast<int>(m_dst_packet_type));
}

int CTransformatRtpRaw::setParameter(const TransformatParam* param)
{
    if (m_configured)
        return 0;
    // Set before the checks, so just the first call does any work and a later one returns 0
    // without reading its parameter.
    m_configured = true;
    if (m_dst_packet_type != packetOwnFrames && m_dst_packet_type != packetRawFrames) {
        RTPRAW_LOG_OBJ(CStreamLog::levelError, "RtpRaw transformat do not support type: %d\n",
                          static_cast<int>(m_dst_packet_type));
        return -1;
    }
    CSdpParser sdp;
    if (attachSdp(param, sdp) < 0)
        return -1;
    std::uint32_t role = param->role;
    CSdpHelper helper(&sdp);
    int audioCount = helper.getMediaNumByType(CSdpParser::mediaAudio);
    int audioPosition = 0;
    for (int i = 0; i < sdp.getMediaTotalNum(); ++i) {
        int track = -1;
        if (!selectTrack(sdp, i, role, true, track))
            continue;
        if (!validIndex(track)) {
            RTPRAW_LOG_OBJ(CStreamLog::levelError, "track id error! trackid=%d \n", track);
            return -1;
        }
        int dstStream = m_dst_packet_type == packetRawFrames ? streamRawFrame : streamPrivateFrame;
        if (create_stream_parser(track, streamRtp, dstStream) < 0) {
            RTPRAW_LOG_OBJ(CStreamLog::levelError, "create_stream_parser failed, srcType %d dstType %d \n",
                              static_cast<int>(streamRtp), dstStream);
            return -1;
        }
        RtpStreamParam rp;
        std::memset(&rp, 0, sizeof rp);
        std::uint32_t kind = 0xFFFFFFFFu;
        std::uint8_t own = 255;
        int enc = helper.getPayload(i, &kind, &own);
        rp.encodeType = enc < 0 ? 0 : enc;
        rp.ownEncodeType = enc < 0 ? 255 : own;
        // This buffer lasts for one pass of the loop, and SetParam is called in that same pass.
        std::uint8_t config[configBufferSize];
        if (kind == CSdpHelper::mediaKindVideo) {
            rp.video.frameRate = 25;
            int clock = helper.getClockRate(i);
            // 90000 Hz, the usual RTP clock for video, stands in when the SDP gives no positive
            // rate.
            rp.video.clockRate = clock > 0 ? static_cast<std::uint32_t>(clock) : 90000;
            if (rp.encodeType == rtpEncH264 || rp.encodeType == rtpEncH264Svc)
                helper.getH264ParameterSets(config, sizeof config, &rp.video.h264);
            else if (rp.encodeType == rtpEncMpeg4)
                helper.getMpeg4Config(config, sizeof config, &rp.video.mpeg4);
        } else if (kind == CSdpHelper::mediaKindAudio) {
            // Each record describes its track by position among the audio tracks: of two selected
            // audio media the first has total 2 and position 0, the second total 2 and position 1.
            // A single audio media with trackId 2, seen by role 1 at packetization mode 0, is put
            // at position 1 of 2 instead.
            int position = audioPosition;
            int total = audioCount;
            if (role == 1 && audioCount == 1 && sdp.getPacketizationMode() == 0 && sdp.media(i)->trackId == 2) {
                total = 2;
                position = 1;
                RTPRAW_LOG_OBJ(CStreamLog::levelInfo, "set audio.audio_total_num = 2,audio.audio_channel=1\n");
            }
            // The record holds a bounded number of descriptions.
            if (total > RtpStreamParam::maxAudioPairs)
                total = RtpStreamParam::maxAudioPairs;
            // position indexes pairs below, so it is held to the last slot; audio tracks beyond
            // the limit use that slot, each in its own record.
            if (position >= RtpStreamParam::maxAudioPairs)
                position = RtpStreamParam::maxAudioPairs - 1;
            if (total > 0)
                rp.audio.audio_total_num = static_cast<std::uint8_t>(total);
            rp.audio.audio_channel = static_cast<std::uint8_t>(position);
            int code = sampleRateToCode(static_cast<std::uint32_t>(helper.getSample(i)));
            rp.audio.pairs[position].toneNum = static_cast<std::uint8_t>(helper.getAudioToneNum(i));
            rp.audio.pairs[position].sampleRateCode = static_cast<std::uint8_t>(code < 0 ? 0 : code);
            ++audioPosition;
            if (rp.encodeType == rtpEncVorbis) {
                // The Vorbis buffer is kept per track outside this loop, so it is still there
                // after SetParam has returned, unlike config.
                std::vector<std::uint8_t>& v = m_vorbis_config[track];
                v.assign(vorbisBufferSize, 0);
                helper.getVorbisConfig(v.data(), static_cast<int>(v.size()), &rp.audio.vorbis);
            }
        } else {
            RTPRAW_LOG_OBJ(CStreamLog::levelInfo, "enc type:%d\n", static_cast<int>(kind));
        }
        int pt = sdp.getMediaPayloadType(i);
        rp.payloadType = static_cast<std::uint8_t>(pt < 0 ? 0 : pt);
        rp.channel = static_cast<std::uint8_t>(m_track_info[track].channel);
        if (m_rtp_nonstandard == 1)
            rp.nonStandard = 1;
        rp.dropOnLoss = 1;
        rp.checkSwitch = m_sum_verify;
        // Comes after the codec set-up, which still needs the SDP's encodeType to choose a
        // configuration. For RTP carrying own frames the codec then gives way to a mark for audio
        // or, for any other kind, video.
        if (m_src_packet_type == packetRtpOwnFrames)
            rp.encodeType = kind == CSdpHelper::mediaKindAudio ? rtpEncOwnAudio : rtpEncOwnVideo;
        else if (m_dst_packet_type == packetRawFrames && rp.encodeType == 0)
            rp.encodeType = rtpEncRaw;
        m_stream_parser[track]->SetParam(rp);
    }
    return 0;
}

int CTransformatRtpRaw::getTrackInfo(int index, MediaTrackInfo& out)
{
    if (!validIndex(index)) {
        RTPRAW_LOG_OBJ(CStreamLog::levelError, "invalid trackId:%d\n", index);
        return -1;
    }
    if (m_dst_packet_type == packetOwnFrames && m_stream_parser[index]) {
        ParserStatisInfo st;
        std::memset(&st, 0, sizeof st);
        m_stream_parser[index]->GetStatis(st);
        MediaTrackInfo& t = m_track_info[index];
        // For indexes 0 to 7 the mask keeps the low two bits: index 3 gives 3 + 4660 = 4663, index
        // 5 gives 1 + 4660 = 4661. The result replaces an SSRC or sequence number that the parser
        // reports as 0.
        std::uint32_t fallback = (static_cast<std::uint32_t>(index) & 0x7C3) + 4660;
        t.ssrc = st.ssrc ? st.ssrc : fallback;
        t.lastSequence = static_cast<std::uint16_t>(st.lastSequence ? st.lastSequence : fallback);
        t.lostSinceLastRead = st.lostRecent;
        t.lostTotal = st.lostTotal;
    }
    return CTransformat::getTrackInfo(index, out);
}

} // namespace StreamSvr
} // namespace Orvane
