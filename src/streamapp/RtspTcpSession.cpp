/*
 * Carries an RTSP session's media over the RTSP connection itself. set_setup_info describes one
 * track's SETUP, on_trans_chn_create joins the interleaved channel to the media session, and
 * handle_close ends the object's life. The media session must exist before the channel is bound,
 * and the remaining methods hand on to the base class or the channel.
 */
#include "streamapp/RtspTcpSession.h"

#include "streamsvr/format/SdpParser.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/TransportChannelInterleave.h"

#define APP_LOG(level, ...) STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_APP, level, __VA_ARGS__)

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

CRtspTcpSession::CRtspTcpSession() : CRtspClientSessionImpl(CRtspClientSession::RtpOverRtsp)
{
    APP_LOG(CStreamLog::levelDebug, "create RtspTcpSession\n");
}

CRtspTcpSession::~CRtspTcpSession()
{
    APP_LOG(CStreamLog::levelDebug, "destroy RtspTcpSession\n");
}

int CRtspTcpSession::set_setup_info(int mediaIndex)
{
    SetupRequest request;
    request.mediaIndex = mediaIndex;
    // The control text may be null, which a std::string cannot be assigned from, so it becomes
    // empty.
    const char* control = m_sdp->getMediaControl(mediaIndex);
    request.control = control ? control : "";
    request.transport.packetForm = m_packetType;
    request.transport.kind = TransportInfo::TCP;
    // Each track takes an even channel and the odd one after it: index 0 gets 0 and 1, index 1
    // gets 2 and 3, so tracks never overlap.
    request.transport.clientPair[0] = static_cast<std::uint32_t>(2 * mediaIndex);
    request.transport.clientPair[1] = static_cast<std::uint32_t>(2 * mediaIndex + 1);
    if (m_announce)
        request.mode = "record";
    m_info->setupRequests.push_back(request);
    return 0;
}

int CRtspTcpSession::on_trans_chn_create()
{
    StreamSvr::CTransportChannelInterleave* channel = m_transChnTcp;
    if (!channel) {
        APP_LOG(CStreamLog::levelError, "CRtspTcpSession::on_trans_chn_create >>> invalid parameter. \n");
        return -1;
    }
    if (!mediaReady()) {
        APP_LOG(CStreamLog::levelError, "CRtspTcpSession::on_trans_chn_create >>> not initialized. \n");
        return -1;
    }
    if (bindMediaChannel(channel) != 0) {
        APP_LOG(CStreamLog::levelError, "CRtspTcpSession::on_trans_chn_create >>> setTransport failed. \n");
        return -1;
    }
    return 0;
}

int CRtspTcpSession::setMediaAdapter(StreamSvr::IMediaAdapter* adapter)
{
    StreamSvr::CTransportChannelInterleave* channel = m_transChnTcp;
    // Until the channel exists the adapter is not kept for later; the caller gets -1 and has to
    // set it again.
    return channel ? channel->setMediaAdapter(adapter) : -1;
}

int CRtspTcpSession::stop_media()
{
    return mediaStop();
}

int CRtspTcpSession::release_transport()
{
    return releaseResources();
}

// The object must come from new, and nobody may use it after this call. The channels go first,
// while the session is still whole, and the return touches no member.
int CRtspTcpSession::handle_close(NetFramework::CNetHandler*)
{
    destroy_channels();
    delete this;
    return 0;
}

}  // namespace StreamApp
}  // namespace Orvane
