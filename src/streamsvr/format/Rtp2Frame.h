#ifndef ORVANE_STREAMSVR_FORMAT_RTP2FRAME_H
#define ORVANE_STREAMSVR_FORMAT_RTP2FRAME_H

#include <cstdint>
#include <vector>

#include "streamsvr/format/RtpHeader.h"
#include "streamsvr/format/RtpNotify.h"
#include "streamsvr/format/stmp/RtpDepack.h"
#include "streamsvr/format/stmp/RtpNode.h"

namespace Orvane {
namespace StreamSvr {

class CTs2Frame;

// RTP encode types of a track.
enum
{
    rtpEncH264 = 1,
    rtpEncMpeg4 = 2,
    rtpEncJpeg = 3,
    rtpEncMp2t = 4,
    rtpEncAssist = 5,
    rtpEncData = 6,
    rtpEncH265 = 7,
    rtpEncH264Svc = 8,
    rtpEncOwnVideo = 9,
    rtpEncG711 = 11,
    rtpEncMpa = 12,
    rtpEncAac = 14,
    rtpEncOwnAudio = 15,
    rtpEncL16 = 16,
    rtpEncVorbis = 17,
    rtpEncRaw = 18
};

// Gathers the RTP packets of one track into frames. Packets are not copied:
// nodes point into them, so the caller keeps every packet given since the
// last Reset alive until the frame is read and Reset has been called.
class CRtp2Frame
{
public:
    CRtp2Frame();
    ~CRtp2Frame();

    CRtp2Frame(const CRtp2Frame&) = delete;
    CRtp2Frame& operator=(const CRtp2Frame&) = delete;

    int setParam(int encType, std::uint8_t payloadType, std::uint32_t audioClock, std::uint32_t channels,
                 std::uint32_t videoClock);
    int SetMpeg4Config(const std::uint8_t* config, int length);
    int SetH264ParamSets(const std::uint8_t* sps, int spsLength, const std::uint8_t* pps, int ppsLength);
    int SetVorbisHeaders(const std::uint8_t* config, std::uint16_t length);
    void setDropOnLoss(std::uint8_t on) { m_dropOnLoss = on; }
    void setLossMarking(std::uint8_t on) { m_lossMarking = on; }
    void SetNotify(IRtpNotify* notify) { m_notify = notify; }

    // -1 refused / frame not built; 0 taken, nothing complete; 1 taken and
    // a frame is ready; 2 not taken, the previous frame is ready (read it,
    // Reset, give the packet again); 3 taken, frame complete but nothing to
    // read.
    int PutPacket(const std::uint8_t* packet, int length);
    int PutSinglePacket(const std::uint8_t* packet, int length);
    // The last packet given was refused as malformed (too short, not version
    // 2, a header part past its end): it changed nothing, neither the frame
    // being gathered nor the sequence and loss state.
    bool refusedAlone() const { return m_refusedAlone; }
    // The gathered frame points into the last packet given, or wants it
    // again (answer 2): the caller keeps it until the frame is taken.
    bool lastKept() const { return m_kept; }

    int GetFrameLength();
    // Copies the frame when capacity holds it (else -1); mark gets the loss
    // flag in loss-marking mode.
    int GetFrame(std::uint8_t* dst, int capacity, std::uint8_t* mark);
    void Reset();

    std::uint16_t GetWidth();
    std::uint16_t GetHeight();
    std::uint64_t GetTime() const { return m_frameTime; }
    std::uint64_t GetNtpTime() const { return m_ntpSeconds; }
    int GetFrameType();
    int IsFieldCoded();
    int GetTsEncodeType();
    std::uint8_t GetPrivateType() const { return m_privateType; }
    std::uint8_t GetAudioLayer() const { return m_mpa.layer; }
    std::uint8_t GetAudioRateCode() const { return m_mpa.rateCode; }
    std::uint16_t GetAudioChannels() const { return m_mpa.channels; }
    std::uint32_t GetLastSsrc() const { return m_lastSsrc; }
    std::uint16_t GetLastSeq() const { return m_last_seq; }
    int GetLossCount(std::uint32_t* total, std::uint32_t* recent);

    const RtpFrameContext& frameContext() const { return m_ctx; }

private:
    int appendPacket(const std::uint8_t* p, int length, const RtpHeaderLayout& h);
    int make_frame();
    int makeTsFrame();
    int feedTs(const std::uint8_t* data, int length, bool lastRun, int* consumed);
    // Whether the payload opens a frame: what a gap before it cannot have
    // taken anything of.
    bool isFrameStart(const std::uint8_t* payload, int length) const;
    // Whether the gathered frame is whole although no marker ended it (its
    // packets are frames of their own).
    bool gatheredFrameEnded() const;
    // A gap in the sequence numbers before the packet: the loss flag, the
    // report and the counters.
    void accountGap(std::uint16_t seq, bool boundary, bool frameStart);
    bool checkArgs(const std::uint8_t*& p, int& length, RtpHeaderLayout& h);
    void resetNodes();

    int m_enc_type;
    std::uint8_t m_pt;
    std::uint32_t m_audioClock;
    std::uint32_t m_audioChannels;
    StmpRtpNode m_first;
    StmpRtpNode* m_current;
    StmpRtpNode* m_lastNode;  // the last one filled, null when none
    int m_nodeCount;
    std::uint64_t m_frameTime;  // ms, derived from m_ticks
    std::uint64_t m_ticks;      // RTP ticks since the first packet
    std::uint64_t m_ntpSeconds;
    std::uint32_t m_last_ts;
    std::uint32_t m_lastSsrc;
    std::uint16_t m_last_seq;
    std::uint64_t m_rtp_count;
    RtpFrameContext m_ctx;
    StmpMpaInfo m_mpa;
    IRtpNotify* m_notify;
    std::uint8_t m_dropOnLoss;
    std::uint8_t m_lossFlag;
    CTs2Frame* m_ts;
    std::uint8_t m_privateType;
    std::uint32_t m_lossTotal;
    std::uint32_t m_lossRecent;
    StmpVorbisHeader m_vorbis;
    std::uint8_t m_vorbisPending;
    std::uint8_t m_ptDecided;
    std::uint8_t m_ptShared;
    std::uint8_t m_foreignSeen;
    std::uint32_t m_foreignSeq;
    std::uint32_t m_videoClock;
    std::uint8_t m_errorCount;
    std::uint8_t m_lossMarking;
    bool m_refusedAlone;
    bool m_kept;

    // TS in RTP: TS packets of the gathered frame not yet given to the TS
    // reader when it completed a frame; fed once the frame has been taken.
    std::vector<std::uint8_t> m_tsPending;
    std::size_t m_tsPendingOffset;
    bool m_tsReady;  // a frame fed from m_tsPending waits to be read
    bool m_tsPendingLast;  // the pending packets end a marked RTP frame
    bool m_tsMarker;       // the frame being made ends with a marked packet
};

} // namespace StreamSvr
} // namespace Orvane

#endif
