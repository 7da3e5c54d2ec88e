#ifndef ORVANE_NETAUTOADAPTOR_NAALOG_H
#define ORVANE_NETAUTOADAPTOR_NAALOG_H

#include <cstdint>

#include "infra/Log.h"

namespace Orvane {
namespace NetAutoAdaptor {

// Categories of the process-wide adaptation log mask.
enum LogLevel
{
    logEncodeAdjust = 0x1,
    logDrop = 0x4,
    logStatistics = 0x8,
    logConfig = 0x10,
    logFrames = 0x10000,
};

std::uint32_t getLogMask();
void setLogMask(std::uint32_t mask);
inline bool logMaskHas(std::uint32_t bits) { return (getLogMask() & bits) != 0; }

// The millisecond clock of the adaptation: the foundation's monotonic clock
// unless a test put another in its place (null restores the default).
typedef std::uint64_t (*MilliClock)();
std::uint64_t currentMilliSecond();
void setMilliClock(MilliClock clock);

} // namespace NetAutoAdaptor
} // namespace Orvane

#define NAA_LOG(level, ...) \
    ::Orvane::Infra::logLibName(level, "Unknown", __FILE__, __FUNCTION__, __LINE__, "Unknown", __VA_ARGS__)

// Lead of an object's lines: its address and identity (channel:stream:uid).
#define NAA_UI_FMT "obj:%p UI[%d:%d:%d]"
#define NAA_UI_ARGS(identity) \
    (const void*)this, (identity).channelId, (identity).streamType, (identity).uid

// Logged only when the mask has one of the bits.
#define NAA_LOGM(bits, level, ...)                                        \
    do {                                                                  \
        if (::Orvane::NetAutoAdaptor::logMaskHas(bits))                   \
            NAA_LOG(level, __VA_ARGS__);                                  \
    } while (0)

#endif
