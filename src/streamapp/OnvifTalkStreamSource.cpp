/*
 * Stands in as a live stream that only answers its control calls. It keeps a copy of the stream
 * record and hands it to the event callback in init; start and stop merely store or drop the data
 * callback and set a flag. One mutex guards this state, and the object ends through destroy.
 */
#include "streamapp/OnvifTalkStreamSource.h"

#include <cstring>
#include <new>

#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

COnvifTalkStreamSource* COnvifTalkStreamSource::create(const StreamSvr::LiveStreamInfo& info)
{
    // Null when memory runs out, so the caller has to test the result.
    COnvifTalkStreamSource* source = new (std::nothrow) COnvifTalkStreamSource;
    if (source)
        source->setStreamInfo(info);
    return source;
}

COnvifTalkStreamSource::COnvifTalkStreamSource() : m_packetType(0), m_started(false) { m_info.clear(); }

COnvifTalkStreamSource::~COnvifTalkStreamSource() {}

void COnvifTalkStreamSource::setStreamInfo(const StreamSvr::LiveStreamInfo& info)
{
    Infra::CGuard guard(m_mutex);
    m_info = info;
    // Ends the copied text whatever the caller's record held in its last byte.
    m_info.text[sizeof(m_info.text) - 1] = '\0';
}

int COnvifTalkStreamSource::init(EventProc proc)
{
    Infra::CGuard guard(m_mutex);
    if (proc.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "init onvif talk source failed,invalid parameter\n");
        return -1;
    }
    m_eventProc = proc;
    // The callback runs inside init with m_mutex held. Another thread's start, stop or started
    // waits until it returns.
    m_eventProc(0, m_info);
    return 0;
}

int COnvifTalkStreamSource::start(DataProc proc)
{
    if (proc.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "start onvif talk source failed, invalid parameter\n");
        return -1;
    }
    Infra::CGuard guard(m_mutex);
    m_frameProc = proc;
    m_started = true;
    return 0;
}

int COnvifTalkStreamSource::stop()
{
    Infra::CGuard guard(m_mutex);
    m_frameProc = DataProc();
    m_started = false;
    return 0;
}

int COnvifTalkStreamSource::getPacketType()
{
    Infra::CGuard guard(m_mutex);
    return static_cast<int>(m_packetType);
}

// The media index is not looked at, and both calls report success.
int COnvifTalkStreamSource::enableMedia(int) { return 0; }
int COnvifTalkStreamSource::disableMedia(int) { return 0; }

void COnvifTalkStreamSource::destroy()
{
    {
        Infra::CGuard guard(m_mutex);
        m_started = false;
    }
    // The guard's block has ended by now. The mutex is a member, so it has to be released before
    // the object goes.
    delete this;
}

bool COnvifTalkStreamSource::started()
{
    Infra::CGuard guard(m_mutex);
    return m_started;
}

} // namespace StreamApp
} // namespace Orvane
