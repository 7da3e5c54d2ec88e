#ifndef ORVANE_STREAMSVR_SESSION_OVSEPARATOR_H
#define ORVANE_STREAMSVR_SESSION_OVSEPARATOR_H

#include <cstdint>

#include "streamsvr/session/StreamSeparator.h"

namespace Orvane {
namespace StreamSvr {

// Cuts an RTSP connection that carries own frames: RTSP text messages
// (channel -1) and '$' packets with a 32-bit length ('$', channel, length,
// payload). Headers and text messages go through a 4 KiB window; a packet's
// payload is received straight into its own frame. Any stray byte is fatal.
class COVSeparator : public IStreamSeparator
{
public:
    enum {
        window = 0x1000,
        minHeld = 13,
        headerSize = 6,
        maxPayload = 16 * 1024 * 1024  // largest packet taken from a peer
    };

    COVSeparator();
    ~COVSeparator() override;

    int separate(int len) override;
    std::uint8_t* GetBuffer(int* len) override;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
