// The packet object a frame of the media send buffer holds. The media
// library's frame object implements it.
#ifndef ORVANE_NETFRAMEWORK_MEDIAPACKET_H
#define ORVANE_NETFRAMEWORK_MEDIAPACKET_H

namespace Orvane {
namespace NetFramework {

class CMediaPacket
{
public:
    virtual ~CMediaPacket() {}
    // Gives the packet back (the implementation deletes itself).
    virtual void release() = 0;
    // The packet's bytes.
    virtual const char* getBuffer() = 0;
};

} // namespace NetFramework
} // namespace Orvane

#endif
