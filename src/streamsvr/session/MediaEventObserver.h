// The owner of a media session hears of data-source and session events here
// (the RTSP client session implements it).
#ifndef ORVANE_STREAMSVR_SESSION_MEDIAEVENTOBSERVER_H
#define ORVANE_STREAMSVR_SESSION_MEDIAEVENTOBSERVER_H

#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// data points at bytes or at a text of length bytes.
struct MediaEventInfo
{
    std::uint32_t index;
    std::uint32_t length;
    const void* data;
    std::uint32_t reserved;  // always 0
};

class IMediaEventObserver
{
public:
    virtual ~IMediaEventObserver() {}
    // Events of the data source.
    virtual std::int32_t onEvent(std::int32_t event, std::uint32_t value)
    {
        (void)event;
        (void)value;
        return 0;
    }
    // Events of the session; info may be null.
    virtual std::int32_t onSessionEvent(std::int32_t event, MediaEventInfo* info)
    {
        (void)event;
        (void)info;
        return 0;
    }
};

}  // namespace StreamSvr
}  // namespace Orvane

#endif
