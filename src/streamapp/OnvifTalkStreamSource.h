// The live stream behind an RTSP session's audio back channel. It answers the
// live data source's set-up calls and hands it the session's stream
// description, but produces no frames: talk audio travels through the HTTP
// talkback component.
#ifndef ORVANE_STREAMAPP_ONVIFTALKSTREAMSOURCE_H
#define ORVANE_STREAMAPP_ONVIFTALKSTREAMSOURCE_H

#include <cstdint>

#include "infra/Mutex.h"
#include "streamsvr/session/LiveDataSource.h"

namespace Orvane {
namespace StreamApp {

class COnvifTalkStreamSource : public StreamSvr::ILiveStreamSource
{
public:
    // The session's stream-create procedure makes one per call; the live
    // data source destroys it.
    static COnvifTalkStreamSource* create(const StreamSvr::LiveStreamInfo& info);

    COnvifTalkStreamSource();

    // Copies the session's record (its text cut to 5119 characters).
    void setStreamInfo(const StreamSvr::LiveStreamInfo& info);

    int init(EventProc proc) override;
    int start(DataProc proc) override;
    int stop() override;
    int getPacketType() override;
    int enableMedia(int mediaIndex) override;
    int disableMedia(int mediaIndex) override;
    void destroy() override;

    bool started();

private:
    ~COnvifTalkStreamSource() override;

    EventProc m_eventProc;
    DataProc m_frameProc;
    std::uint32_t m_packetType;
    bool m_started;
    StreamSvr::LiveStreamInfo m_info;
    Infra::CMutex m_mutex;
};

} // namespace StreamApp
} // namespace Orvane

#endif
