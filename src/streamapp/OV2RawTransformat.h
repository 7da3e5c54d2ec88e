// Own frames to raw elementary data: the payload between header and
// trailer, with the frame's type and send level.
#ifndef ORVANE_STREAMAPP_OV2RAWTRANSFORMAT_H
#define ORVANE_STREAMAPP_OV2RAWTRANSFORMAT_H

#include <cstdint>

#include "streamsvr/format/Transformat.h"

namespace Orvane {
namespace StreamApp {

class COV2RawTransformat : public StreamSvr::ITransformat
{
public:
    COV2RawTransformat(int srcType, int dstType);
    ~COV2RawTransformat() override {}

    int setParameter(const StreamSvr::TransformatParam*) override { return 0; }
    int putPacket(int index, const StreamSvr::CMediaFrame& frame) override;
    int getPacket(int index, StreamSvr::CMediaFrame& out) override;
    void destroy() override { delete this; }

private:
    StreamSvr::CMediaFrame m_output;
};

} // namespace StreamApp
} // namespace Orvane

#endif
