/*
 * Moves media frames through per-track stream parsers and holds the track records and options that
 * derived converters build on. A caller pushes a frame with putPacket and, when that answers 1,
 * pulls results with getPacket until it answers -1. An optional media adapter sits ahead of the
 * parser for packetRtpOwnFrames and behind it for packetOwnFrames. Until create_stream_parser has
 * filled a track's slot, putPacket drops that track's frames and getPacket fails. Converters take
 * no lock here, so the caller has to keep calls on one object apart.
 */
#include "streamsvr/format/Transformat.h"

#include <cstring>

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamRandom.h"

namespace Orvane {
namespace StreamSvr {

// Log lines of this file carry the source name "transformatbase", which is
// part of their text, whatever the file is called.
#define TRANSFORMAT_LOG_OBJ(level, ...) STREAMSVR_LOG_OBJ_AT("transformatbase", nullptr, level, __VA_ARGS__)

int ITransformat::setParameter(const TransformatParam*) { return -1; }
int ITransformat::getTrackInfo(int, MediaTrackInfo&) { return -1; }
int ITransformat::setTrackId(int, std::uint8_t) { return -1; }
int ITransformat::restorePackState(int) { return -1; }
int ITransformat::setOption(const char*, const void*, int) { return -1; }
int ITransformat::setMediaAdapter(MediaAdapterPtr adapter)
{
    adapter.reset();
    return -1;
}

// Role 1 numbers tracks by position in the SDP, role 0 by the media's own trackId: a send-only
// media at position 0 with trackId 2 gives track 2 for role 0 with fromRtp, and track 0 for role 1
// without it. On false, track is left as it was. For role 0 a null media gives -1, which the
// callers refuse through validIndex.
bool selectTrack(const CSdpParser& sdp, int mediaIndex, std::uint32_t role, bool fromRtp, int& track)
{
    int dir = sdp.getMediaDirection(mediaIndex);
    const SdpMedia* m = sdp.media(mediaIndex);
    int controlTrack = m ? m->trackId : -1;
    if (fromRtp) {
        if (role == 1 && dir != CSdpParser::dirSendOnly) {
            track = mediaIndex;
            return true;
        }
        if (role == 0 && dir == CSdpParser::dirSendOnly) {
            track = controlTrack;
            return true;
        }
        return false;
    }
    if (role == 1 && dir == CSdpParser::dirSendOnly) {
        track = mediaIndex;
        return true;
    }
    if (role == 0 && dir == CSdpParser::dirRecvOnly) {
        track = controlTrack;
        return true;
    }
    return false;
}

CTransformat::CTransformat()
    : m_dst_packet_type(packetUnset), m_max_packet_size(defaultPacketSize), m_src_packet_type(packetUnset),
      m_sum_verify(0), m_input_failures(0), m_rtp_nonstandard(0)
{
    // Zeroing the bytes is only valid while MediaTrackInfo stays a plain struct. A trackId of -1
    // marks a slot whose channel setTrackId may still fill in.
    std::memset(m_track_info, 0, sizeof m_track_info);
    for (MediaTrackInfo& t : m_track_info) {
        t.trackId = -1;
        t.ssrc = streamRandom(32767);
    }
}

CTransformat::~CTransformat()
{
    m_adapter_frame = CMediaFrame();
    m_media_adapter.reset();
    for (CountedPtr<CStreamParser>& p : m_stream_parser)
        p.reset();
}

int CTransformat::putPacket(int index, const CMediaFrame& frame)
{
    if (!frame.valid()) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "Mediaframe is NULL, igored\n");
        return -1;
    }
    if (!validIndex(index)) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "media index [%d] out of range\n", index);
        return -1;
    }
    // A transport stream has one muxer in slot 0 for all tracks, so the index is dropped once it
    // has been checked.
    if (m_dst_packet_type == packetTs)
        index = 0;
    CMediaFrame copy(frame);
    if (m_media_adapter.get() && m_dst_packet_type == packetRtpOwnFrames) {
        // Interleaved channels go in pairs per track, so channel 4 or 5 gives adapter track 2.
        int trackId = static_cast<int>(m_track_info[index].channel / 2);
        int ret = m_media_adapter->inputFrame(trackId, copy);
        // 1 means the adapter has a frame ready, which replaces the input. After any other answer
        // copy goes on to the parser, and answers other than -1 and 0 are also logged.
        if (ret == 1) {
            if (m_media_adapter->outputFrame(trackId, m_adapter_frame) == -1) {
                TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "get encrypted data failed for trackId[%d]\n", trackId);
                return -1;
            }
            copy = m_adapter_frame;
        } else if (ret != -1 && ret != 0) {
            TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "decode ret = %d for index = %d\n", ret, index);
        }
    }
    CStreamParser* parser = m_stream_parser[index].get();
    if (!parser) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelWarn, "media index %d no stream parser create. \n", index);
        return 0;
    }
    int ret = parser->Input(copy);
    if (ret == parserOutputReady)
        return 1;
    if (ret == parserNeedMore)
        return 0;
    // The parser is reset so that the next frame starts afresh. The counter is one byte shared by
    // all tracks and wraps to 0 at 256, so failures 1 to 255 are silent and the 256th is logged.
    parser->Reset();
    if (++m_input_failures == 0)
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "MediaFrame Input fail, ret:%d, frame_type = %c .\n", ret,
                          copy.getType());
    return -1;
}

int CTransformat::getPacket(int index, CMediaFrame& out)
{
    if (!validIndex(index))
        return -1;
    if (m_dst_packet_type == packetTs)
        index = 0;
    CStreamParser* parser = m_stream_parser[index].get();
    if (!parser) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "m_stream_parser for index = %d invalid\n", index);
        return -1;
    }
    // An invalid frame means the parser is drained, so -1 is also the normal end of a pull loop,
    // and out then keeps what it held.
    for (;;) {
        CMediaFrame frame = parser->Output();
        if (!frame.valid())
            return -1;
        if (!m_media_adapter.get() || m_dst_packet_type != packetOwnFrames) {
            out = frame;
            return 0;
        }
        int ret = m_media_adapter->inputFrame(index, frame);
        if (ret == 1) {
            if (m_media_adapter->outputFrame(index, out) == -1) {
                TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "get unencrpt data failed for mediaIndex[%d]\n", index);
                // out may still hold the frame of an earlier call; clearing it keeps the caller
                // from taking that for new output.
                out = CMediaFrame();
                return -1;
            }
            return 0;
        }
        if (ret != -1 && ret != 0)
            TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "decode ret = %d for index = %d\n", ret, index);
        // The adapter kept this frame: answering 0 here would hand the
        // previous frame on again, so try the parser's next output.
    }
}

int CTransformat::getTrackInfo(int index, MediaTrackInfo& out)
{
    if (!validIndex(index))
        return -1;
    out = m_track_info[index];
    return 0;
}

int CTransformat::setTrackId(int trackId, std::uint8_t channel)
{
    if (!validIndex(trackId)) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "invalid trackId:%d\n", trackId);
        return -1;
    }
    // The first channel given to a track sticks; a later call changes nothing and still returns 0.
    if (m_track_info[trackId].trackId == -1) {
        m_track_info[trackId].trackId = trackId;
        m_track_info[trackId].channel = channel;
    }
    return 0;
}

int CTransformat::setOption(const char* name, const void* value, int length)
{
    if (!name || !value) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "invalid parameter\n");
        return -1;
    }
    if (std::strcmp(name, "PKTSIZE") == 0 && length >= 4) {
        std::int32_t v;
        std::memcpy(&v, value, sizeof v);
        // Zero and negative sizes are not stored, because CTransformatOV::getPacket divides by
        // this value.
        if (v > 0) {
            m_max_packet_size = static_cast<std::uint32_t>(v);
            return 0;
        }
    } else if (std::strcmp(name, "setOptimizingForSumVerify") == 0 && length >= 4) {
        std::memcpy(&m_sum_verify, value, sizeof m_sum_verify);
        return 0;
    } else if (std::strcmp(name, "SetRtpNonstandard") == 0) {
        if (length != 1) {
            TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "invalid SetRtpNonstandard len:%d \n", length);
            return -1;
        }
        m_rtp_nonstandard = *static_cast<const std::uint8_t*>(value);
        return 0;
    }
    TRANSFORMAT_LOG_OBJ(CStreamLog::levelWarn, "unrecognized option, type=%s\n", name);
    return 0;
}

int CTransformat::setMediaAdapter(MediaAdapterPtr adapter)
{
    if (m_media_adapter.get())
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelWarn, "media adapter existed \n");
    m_media_adapter = adapter;
    return 0;
}

int CTransformat::create_stream_parser(int index, int srcStreamType, int dstStreamType)
{
    if (!validIndex(index))
        return -1;
    // An existing parser is kept, whatever types are asked for, so setParameter can run again
    // without replacing it.
    if (m_stream_parser[index]) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelWarn, "stream parser for mediaIndex %d not null \n", index);
        return 0;
    }
    CStreamParser* p = CStreamParser::Create(srcStreamType, dstStreamType);
    if (!p) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "transformat OV create streamparser failed!\n");
        return -1;
    }
    m_stream_parser[index] = CountedPtr<CStreamParser>(p);
    return 0;
}

int CTransformat::attachSdp(const TransformatParam* param, CSdpParser& sdp)
{
    // A null parameter or null text counts as failure, so after a 0 the callers may read
    // param->role without a check of their own.
    const char* text = param ? param->sdp : nullptr;
    if (!text || sdp.parse(text) != 0) {
        TRANSFORMAT_LOG_OBJ(CStreamLog::levelError, "attach sdp failed, sdp len=%u\n",
                          static_cast<unsigned>(text ? std::strlen(text) : 0));
        return -1;
    }
    return 0;
}

void CTransformat::getInterleaveParam(int index, InterleaveParam& out) const
{
    out.enable = 1;
    out.magic = '$';
    out.channel = validIndex(index) ? static_cast<std::uint8_t>(m_track_info[index].channel) : 0;
    out.perPacket = 1;
    out.packetSize = m_max_packet_size;
}

} // namespace StreamSvr
} // namespace Orvane
