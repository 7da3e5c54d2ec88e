/*
 * Picks the converter class for a pair of packet types and hands the new object to the caller.
 */
#include "streamapp/TransformatFactory.h"

#include <new>

#include "streamapp/OV2RawTransformat.h"
#include "streamapp/OV2RtmpTransformat.h"
#include "streamapp/OVTransformat.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using namespace StreamSvr;

ITransformat* TransformatFactory::create(int srcType, int dstType)
{
    // Returns ahead of the debug line below, so this pair is created without a log entry.
    if (srcType == packetOwnFrames && dstType == packetRtmp)
        return new (std::nothrow) COV2RtmpTransformat(srcType, dstType);
    bool raw = srcType == packetOwnFrames && dstType == packetRawFrames;
    bool own = (srcType == packetOwnFrames && dstType == packetOwnInterleaved) ||
               (srcType == packetOwnInterleaved && dstType == packetOwnFrames);
    // Only unsupported pairs are logged as errors; a failed allocation also gives null, but
    // without that message.
    if (!raw && !own) {
        STREAMSVR_LOG(CStreamLog::levelError, "UNSUPPORTED!,src=%d, dst=%d\n", srcType, dstType);
        return nullptr;
    }
    STREAMSVR_LOG(CStreamLog::levelDebug, "create transformat, src=%d, dst=%d\n", srcType, dstType);
    if (raw)
        return new (std::nothrow) COV2RawTransformat(srcType, dstType);
    // One class serves both directions and receives the pair.
    return new (std::nothrow) COVTransformat(srcType, dstType);
}

} // namespace StreamApp
} // namespace Orvane
