#ifndef ORVANE_STREAMSVR_FORMAT_TRANSFORMATRTPRAW_H
#define ORVANE_STREAMSVR_FORMAT_TRANSFORMATRTPRAW_H

#include <vector>

#include "streamsvr/format/Transformat.h"

namespace Orvane {
namespace StreamSvr {

// The receiving road: one RTP decoder per media track, configured once from
// the session's SDP; RTP (or RTP carrying own frames) into own or raw frames.
class CTransformatRtpRaw : public CTransformat
{
public:
    enum { configBufferSize = 1024, vorbisBufferSize = 6144 };

    CTransformatRtpRaw(int dstType, int srcType);
    ~CTransformatRtpRaw() override;

    int setParameter(const TransformatParam* param) override;
    int getTrackInfo(int index, MediaTrackInfo& out) override;

private:
    bool m_configured;
    // Vorbis headers stay with the transformat: the decoder may point into them.
    std::vector<std::uint8_t> m_vorbis_config[maxTracks];
};

} // namespace StreamSvr
} // namespace Orvane

#endif
