// One process-wide pseudo-random generator for the random start values of
// RTP streams (sequence numbers, time stamps, SSRCs), seeded once from the
// clock: values drawn in the same second still differ.
#ifndef ORVANE_STREAMSVR_FORMAT_STREAMRANDOM_H
#define ORVANE_STREAMSVR_FORMAT_STREAMRANDOM_H

#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// A value in [0, max].
std::uint32_t streamRandom(std::uint32_t max);
inline std::uint16_t streamRandom16() { return static_cast<std::uint16_t>(streamRandom(0xFFFF)); }
inline std::uint32_t streamRandom32() { return streamRandom(0xFFFFFFFFu); }

} // namespace StreamSvr
} // namespace Orvane

#endif
