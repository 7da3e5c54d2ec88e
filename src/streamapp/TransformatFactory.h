// Transformats of the pairs the media library does not convert itself,
// handed to data sinks by the RTSP client session.
#ifndef ORVANE_STREAMAPP_TRANSFORMATFACTORY_H
#define ORVANE_STREAMAPP_TRANSFORMATFACTORY_H

#include "streamsvr/format/Transformat.h"

namespace Orvane {
namespace StreamApp {

class TransformatFactory
{
public:
    // (0, 8) raw, (0, 1) and (1, 0) the '$' framing, (0, 10) RTMP; null for
    // any other pair. The caller ends the result with destroy.
    static StreamSvr::ITransformat* create(int srcType, int dstType);
};

} // namespace StreamApp
} // namespace Orvane

#endif
