#ifndef ORVANE_STREAMSVR_FORMAT_TRANSFORMATOV_H
#define ORVANE_STREAMSVR_FORMAT_TRANSFORMATOV_H

#include "streamsvr/format/Transformat.h"

namespace Orvane {
namespace StreamSvr {

// The sending road: own frames into RTP, RTP carrying own frames, TS in
// RTP (one stream encoder per track) or one MPEG-TS stream (one muxer).
class CTransformatOV : public CTransformat
{
public:
    explicit CTransformatOV(int dstType);
    ~CTransformatOV() override;

    int setParameter(const TransformatParam* param) override;
    int putPacket(int index, const CMediaFrame& frame) override;
    int getPacket(int index, CMediaFrame& out) override;
    int getTrackInfo(int index, MediaTrackInfo& out) override;
    int restorePackState(int index) override;

protected:
    // The interleaved form logs its own lines.
    CTransformatOV(int dstType, bool quiet);

private:
    bool isRtpDestination() const;

    bool m_configured;
    bool m_quiet;
    RtpPackState m_pack_state[maxTracks];
};

// Own frames of the private interleaved transport: 6-byte frames carry no
// media and are skipped.
class CTransformatOVInterleave : public CTransformatOV
{
public:
    explicit CTransformatOVInterleave(int dstType);
    ~CTransformatOVInterleave() override;

    int putPacket(int index, const CMediaFrame& frame) override;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
