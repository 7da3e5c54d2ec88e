#ifndef ORVANE_STREAMSVR_FORMAT_MEDIAADAPTER_H
#define ORVANE_STREAMSVR_FORMAT_MEDIAADAPTER_H

#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamSvr {

// Media adapter of a session (decryption or re-packing), supplied by the
// RTSP client and shared with the session's converters.
class IMediaAdapter
{
public:
    virtual ~IMediaAdapter() {}
    // 1 when converted frames are ready, -1 on failure, any other value when
    // there is nothing to pass on.
    virtual int inputFrame(int track, const CMediaFrame& frame) = 0;
    // -1 when there are no more frames.
    virtual int outputFrame(int track, CMediaFrame& out) = 0;
    virtual void release() = 0;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
