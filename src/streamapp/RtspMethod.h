// RTSP method codes. The same order indexes the start-line keywords, from
// which every request writer takes its method word.
#ifndef ORVANE_STREAMAPP_RTSPMETHOD_H
#define ORVANE_STREAMAPP_RTSPMETHOD_H

#include <cstdint>

namespace Orvane {
namespace StreamApp {

enum RtspMethod : std::int32_t
{
    RTSP_OPTIONS = 0,
    RTSP_DESCRIBE = 1,
    RTSP_ANNOUNCE = 2,
    RTSP_SETUP = 3,
    RTSP_PLAY = 4,
    RTSP_RECORD = 5,
    RTSP_PAUSE = 6,
    RTSP_TEARDOWN = 7,
    RTSP_SET_PARAMETER = 8,
    RTSP_GET_PARAMETER = 9,
    RTSP_RESPONSE = 10,  // "RTSP/"; also the last method before any request
    RTSP_METHOD_COUNT = 11
};

// "OPTIONS" ... "GET_PARAMETER", "RTSP/" for 10; null outside 0..10.
const char* rtspKeyword(int method);

}  // namespace StreamApp
}  // namespace Orvane

#endif
