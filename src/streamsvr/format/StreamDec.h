#ifndef ORVANE_STREAMSVR_FORMAT_STREAMDEC_H
#define ORVANE_STREAMSVR_FORMAT_STREAMDEC_H

#include "streamsvr/format/StreamParser.h"

namespace Orvane {
namespace StreamSvr {

// The decoder family: RTP or TS in, raw frames, own frames or (RTP only)
// the RTP packets of each finished frame out.
class CStreamDec : public CStreamParser
{
public:
    static CStreamDec* Create(int srcType, int dstType);
    ~CStreamDec() override {}

protected:
    CStreamDec(int srcType, int dstType) : CStreamParser(srcType, dstType) {}
};

} // namespace StreamSvr
} // namespace Orvane

#endif
