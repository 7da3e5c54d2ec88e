/*
 * Plays one recording by joining a set of frame observers to one RTSP client. The first observer
 * to attach starts the client and the last to detach stops its session; in between, frames arrive
 * in handle_frame, which notes their time and passes them on through the signal. Pause, speed and
 * seek calls go straight to the client. The state under the mutex decides whether start is
 * accepted, and an invalid frame or a failed client start marks it failed. The factory at the end
 * turns a file name or a time range into the URL such a stream is built from.
 */
#include "streamapp/RtspFileStream.h"

#include <new>

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "json/JsonAccess.h"
#include "streamapp/RtspClient.h"
#include "streamapp/RtspUrl.h"
#include "streamapp/StreamSourceSupport.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

CRtspFileStream* CRtspFileStream::create(const std::string& url, const std::string& user,
                                         const std::string& password)
{
    return new (std::nothrow) CRtspFileStream(url, user, password);
}

CRtspFileStream::CRtspFileStream(const std::string& url, const std::string& user, const std::string& password)
    : m_signal(maxProcs), m_rtsp_client(nullptr), m_url(url), m_user(user), m_password(password),
      m_lastFrameTime(0.0), m_state(STATE_STARTED), m_udpBufSize(0), m_tcpBufSize(0)
{
    // The delegate holds a plain pointer to this object, which is why the destructor has to clear
    // it before anything else goes.
    m_rtsp_client = new CRtspClient(CRtspClient::FrameProc(&CRtspFileStream::handle_frame, this));
}

CRtspFileStream::~CRtspFileStream()
{
    // As the live source: deliveries on other threads end first.
    m_rtsp_client->clearFrameProc();
    // The client is given up through Close, not delete, and the pointer is not used after it.
    m_rtsp_client->Close();
    m_rtsp_client = nullptr;
}

void CRtspFileStream::destroy()
{
    delete this;
}

Infra::CVersion CRtspFileStream::getVersion()
{
    return Infra::CVersion("Rtsp.MediaFileStream", 1, 0, 0, "$Rev: 0 $", "Mar 30 2018");
}

bool CRtspFileStream::start(FrameProc proc)
{
    std::uint32_t udp, tcp;
    {
        Infra::CGuard guard(m_mutex);
        // After a failure new observers are refused until a stop that detaches the last one sets
        // the state back.
        if (m_state.load() != STATE_STARTED)
            return false;
        int ret = m_signal.attach(proc);
        // Attaching the same proc twice counts as success and does not start the client again.
        if (ret == decltype(m_signal)::errorAttached)
            return true;
        if (ret < 0)
            return false;
        // The result counts the attached observers: 1 means this call is the first and must start
        // the client, while 2 or more means an earlier call already took that on.
        if (ret > 1)
            return true;
        // Copied while locked, because setConfig may change the sizes as soon as the mutex is
        // free.
        udp = m_udpBufSize;
        tcp = m_tcpBufSize;
    }
    // The client is called without the mutex: a frame callback may pause or
    // stop while the session's receive path holds its own locks.
    m_rtsp_client->setRecvBuffers(udp, tcp);
    if (!m_rtsp_client->start(m_url, m_user, m_password, "RtpOverRtsp")) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "%s:%d rtsp client start: failured!!!\n", __FILE__, __LINE__);
        // Takes back the attach made above, so a caller told false is not left in the signal.
        m_signal.detach(proc, false);
        m_state = STATE_FAILED;
        return false;
    }
    return true;
}

bool CRtspFileStream::stop(FrameProc proc)
{
    // Not under the mutex: detaching waits for a running call of proc, which
    // may pause or resume.
    int ret = m_signal.detach(proc);
    if (ret < 0)
        return false;
    // Nobody is left: the state returns to started so that a later start is accepted, even after a
    // failure, and only then is the session stopped. With observers remaining, the session runs on
    // for them.
    if (ret == 0) {
        {
            Infra::CGuard guard(m_mutex);
            m_state = STATE_STARTED;
        }
        m_rtsp_client->stop_session();
    }
    return true;
}

bool CRtspFileStream::pause()
{
    if (!m_rtsp_client->pause()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "%s:%d rtsp client pause: failured!!!\n", __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool CRtspFileStream::play()
{
    if (!m_rtsp_client->resume()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "%s:%d rtsp client play: failured!!!\n", __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool CRtspFileStream::setSpeed(float speed)
{
    m_rtsp_client->setSpeed(speed);
    return true;
}

bool CRtspFileStream::seek(std::uint64_t position)
{
    // Refuses what does not fit in 32 bits: 4294967296 >> 32 is 1 and fails, while 4294967295
    // gives 0 and goes on.
    if (position >> 32) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "%s:%d rtsp client seek: failured!!!\n", __FILE__, __LINE__);
        return false;
    }
    // Positions from 2^31 to 2^32 - 1 stay positive.
    return m_rtsp_client->setPosition(static_cast<std::int64_t>(position));
}

// Once the client accepts the time, it also becomes the current time, so getCurrentTime reports
// the target until the next valid frame overwrites it.
bool CRtspFileStream::seekByTime(const Infra::CTime& time)
{
    if (!m_rtsp_client->setClockRange(time)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "%s:%d rtsp client seekByTime: failured!!!\n", __FILE__, __LINE__);
        return false;
    }
    // The device's calendar is local time.
    m_lastFrameTime = static_cast<double>(time.makeTime());
    return true;
}

// Stepping is not supported: the arguments are ignored and the client is not called.
bool CRtspFileStream::stepFrame(std::uint32_t, std::uint32_t)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "%s:%d rtsp client stepFrame: failured!!!\n", __FILE__, __LINE__);
    return false;
}

bool CRtspFileStream::seekByNpt(std::uint64_t seconds)
{
    if (seconds >> 32)
        return false;
    return m_rtsp_client->setNptStart(static_cast<float>(seconds));
}

// Reports the time of the last valid frame or of the last accepted seekByTime; before either, the
// value converted is 0.0.
bool CRtspFileStream::getCurrentTime(Infra::CTime& time)
{
    return frameTimeToCalendar(m_lastFrameTime.load(), time);
}

bool CRtspFileStream::getSpeed(float& speed)
{
    speed = m_rtsp_client->speed();
    return true;
}

bool CRtspFileStream::getErrorCode(int& code)
{
    code = m_rtsp_client->firstError();
    return true;
}

bool CRtspFileStream::setConfig(const Json::Value& config)
{
    // The size is only stored here and reaches the client at the next start that launches it.
    // Values from 1 to 8191 are logged but kept; 0 passes without a log line. The lock ends with
    // this block, before the client is called below.
    if (JsonUtil::hasMember(config, "TcpSockRecvBufSize")) {
        Infra::CGuard guard(m_mutex);
        m_tcpBufSize = JsonUtil::toUInt32(JsonUtil::member(config, "TcpSockRecvBufSize"));
        if (m_tcpBufSize > 0 && m_tcpBufSize < 8192)
            STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "Maybe the tcp sock buf(%d) too low for vod !\n",
                              static_cast<int>(m_tcpBufSize));
    }
    if (!applyClientOptions(config, m_rtsp_client, false))
        return false;
    return true;
}

void CRtspFileStream::handle_frame(std::uint32_t, StreamSvr::CMediaFrame& frame)
{
    // The reference keeps the object alive while observers run, since one of them may drop the
    // last outside reference. If none can be had, the frame is dropped.
    if (!Component::tryAddRef(this))
        return;
    Stream::CMediaFrame out;
    if (frame.valid()) {
        m_lastFrameTime = frame.getTime();
        out = frame.getFrame();
    } else {
        // An invalid frame signals the end of usable delivery: observers still get a call, with an
        // empty frame, and can look at getErrorCode.
        m_state = STATE_FAILED;
    }
    m_signal(out);
    // Must stay last: the object may be gone once this reference is returned.
    release();
}

// ---------------------------------------------------------------- factory

CRtspFileStreamFactory::CRtspFileStreamFactory()
{
    Component::Detail::CComponentHelper::registerFactory(this, "StreamSource");
}

CRtspFileStreamFactory::~CRtspFileStreamFactory()
{
    Component::Detail::CComponentHelper::unregisterFactory(this, "StreamSource");
}

Component::ClassID CRtspFileStreamFactory::getClassID() const
{
    return "Rtsp.MediaFileStream";
}

Stream::IStreamSource* CRtspFileStreamFactory::createByFile(const char* fileName, const char* protocol)
{
    Component::ServerInfo info;
    Component::TComPtr<Component::IClient> client;
    if (!currentRtspClient("CRtspFileStreamFactory", client, info))
        return nullptr;
    std::string url = buildFileUrl(info, protocol, fileName);
    if (url.empty()) {
        STREAMSVR_LOG(CStreamLog::levelError, "CRtspFileStreamFactory: get rtsp url failed!!! errer(0x%X)\n",
                      Infra::getLastError());
        return nullptr;
    }
    // User name and password may be null pointers, from which a std::string must not be built, so
    // empty text stands in.
    return CRtspFileStream::create(url, info.userName ? info.userName : "", info.password ? info.password : "");
}

Stream::IStreamSource* CRtspFileStreamFactory::createByTime(const Json::Value& query, const char* protocol)
{
    Component::ServerInfo info;
    Component::TComPtr<Component::IClient> client;
    if (!currentRtspClient("CRtspFileStreamFactory", client, info))
        return nullptr;
    std::string start = JsonUtil::toText(JsonUtil::member(query, "StartTime"));
    std::string end = JsonUtil::toText(JsonUtil::member(query, "EndTime"));
    // Read as 64 bits and checked before narrowing; otherwise a channel of 4294967297 could turn
    // into 1 and pick the wrong recording.
    const long long wide = JsonUtil::toInt64(JsonUtil::member(query, "Channel"));
    if (wide < 0 || wide > static_cast<long long>(Stream::kMaxUrlChannel)) {
        STREAMSVR_LOG(CStreamLog::levelError, "CRtspFileStreamFactory: channel %lld out of range\n", wide);
        return nullptr;
    }
    const int channel = static_cast<int>(wide);
    int subtype = streamTypeIndex(JsonUtil::toText(JsonUtil::member(query, "VideoStream")).c_str());
    std::string url = buildPlaybackUrl(info, protocol, channel, subtype, start.c_str(), end.c_str());
    if (url.empty()) {
        STREAMSVR_LOG(CStreamLog::levelError, "CRtspFileStreamFactory: get rtsp url failed!!! errer(0x%X)\n",
                      Infra::getLastError());
        return nullptr;
    }
    return CRtspFileStream::create(url, info.userName ? info.userName : "", info.password ? info.password : "");
}

}  // namespace StreamApp
}  // namespace Orvane
