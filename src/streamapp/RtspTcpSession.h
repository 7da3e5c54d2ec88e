// The RTSP session whose media travels interleaved on the RTSP connection
// itself: its SETUPs ask for channels 2i and 2i + 1, the interleaved channel
// is bound to the media session, and the session deletes itself in
// handle_close once the reactor released it.
#ifndef ORVANE_STREAMAPP_RTSPTCPSESSION_H
#define ORVANE_STREAMAPP_RTSPTCPSESSION_H

#include "streamapp/RtspClientSessionImpl.h"

namespace Orvane {
namespace StreamApp {

class CRtspTcpSession : public CRtspClientSessionImpl
{
public:
    CRtspTcpSession();

    int handle_close(NetFramework::CNetHandler* handler) override;

protected:
    ~CRtspTcpSession() override;

    int set_setup_info(int mediaIndex) override;
    int release_transport() override;
    int stop_media() override;
    int on_trans_chn_create() override;
    int setMediaAdapter(StreamSvr::IMediaAdapter* adapter) override;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
