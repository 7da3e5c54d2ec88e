/*
 * Builds RTP packets and NAL units byte by byte as test input. A unit from nal can serve as the
 * payload of rtpPacket.
 */
#ifndef LUMA_TESTS_SUPPORT_RTPBUILDER_H
#define LUMA_TESTS_SUPPORT_RTPBUILDER_H

#include "support/FixtureUtil.h"

namespace FormatTest {

inline Bytes rtpPacket(std::uint16_t seq, std::uint32_t ts, bool marker, const Bytes& payload, std::uint8_t pt = 96,
                       std::uint32_t ssrc = 0x11223344)
{
    // Multi-byte fields go out high byte first. Marker and payload type share the second byte:
    // true with 96 gives 0xE0, so pt must stay below 128.
    Bytes p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt), static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
               static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), static_cast<std::uint8_t>(ssrc >> 24),
               static_cast<std::uint8_t>(ssrc >> 16), static_cast<std::uint8_t>(ssrc >> 8),
               static_cast<std::uint8_t>(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline Bytes nal(std::uint8_t header, std::size_t size, std::uint8_t fill)
{
    Bytes n = {header};
    // size counts the header byte too, so 5 gives the header and four fill bytes.
    n.resize(size, fill);
    return n;
}

} // namespace FormatTest

#endif
