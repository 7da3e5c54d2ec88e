// The RTSP session's side of its media session: creation with the session's
// options, the receive configuration of each track, play, stop and the
// packet procedure. Until the media session is part of the library the
// session runs its exchange without one and delivers no media.
#include "streamapp/RtspClientSessionImpl.h"

namespace Orvane {
namespace StreamApp {

int CRtspClientSessionImpl::mediaCreate(bool)
{
    return 0;
}

void CRtspClientSessionImpl::mediaDestroy(StreamSvr::CMediaSession*& session)
{
    session = nullptr;
}

bool CRtspClientSessionImpl::mediaReady() const
{
    return true;
}

int CRtspClientSessionImpl::mediaInitData()
{
    return 0;
}

int CRtspClientSessionImpl::mediaConfig(int, int, int, int, int, bool)
{
    return 0;
}

int CRtspClientSessionImpl::mediaPlay()
{
    return 0;
}

int CRtspClientSessionImpl::mediaStop()
{
    return 0;
}

int CRtspClientSessionImpl::mediaAttach(const PacketProc& proc)
{
    Infra::CGuard guard(m_ownerMutex);
    m_packetProc = proc;
    return 0;
}

int CRtspClientSessionImpl::mediaDetach()
{
    Infra::CGuard guard(m_ownerMutex);
    m_packetProc = PacketProc();
    return 0;
}

int CRtspClientSessionImpl::bindMediaChannel(StreamSvr::CTransportChannel*)
{
    return 0;
}

int CRtspClientSessionImpl::attachPacketProc(const PacketProc& proc)
{
    return mediaAttach(proc);
}

int CRtspClientSessionImpl::detachPacketProc()
{
    return mediaDetach();
}

}  // namespace StreamApp
}  // namespace Orvane
