/*
 * Shares one live RTSP session among several frame procedures and builds such streams for the
 * logged-in device. The first start opens the session through the RTSP client and the last stop
 * closes it; m_procCount decides which call that is. m_mutex guards the count and the settings but
 * is released during the client's start and stop, while m_changing makes other callers wait on
 * m_settled. Frames come back from the client into handle_frame, which passes them to the attached
 * procedures through m_signal. Settings from setConfig are copied when a session opens, so they
 * have to be made before that start.
 */
#include "streamapp/RtspRealStream.h"

#include <mutex>
#include <new>

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "json/JsonAccess.h"
#include "streamapp/LogRedact.h"
#include "streamapp/RtspClient.h"
#include "streamapp/RtspComponentClient.h"
#include "streamapp/RtspFileStream.h"
#include "streamapp/RtspUrl.h"
#include "streamapp/StreamSourceSupport.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

// The state begins as STATE_STARTED although no session exists yet; start accepts it, and
// m_procCount, not the state, decides whether a session has to be opened. The client gets a raw
// pointer to this object, which the destructor has to withdraw.
CRtspRealStream::CRtspRealStream(const RtspRealStreamKey& key)
    : m_signal(maxProcs), m_rtsp_client(nullptr), m_key(key), m_lastFrameTime(0.0), m_frameAttribute(0),
      m_transType("RtpOverRtsp"), m_udpBufSize(0), m_tcpBufSize(0), m_state(STATE_STARTED), m_changing(false), m_procCount(0),
      m_multicast(false), m_ovPacket(false)
{
    m_rtsp_client = new CRtspClient(CRtspClient::FrameProc(&CRtspRealStream::handle_frame, this));
}

CRtspRealStream::~CRtspRealStream()
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "CRtspRealStream destroy \n");
    // Deliveries on other threads end first; one on this thread (the last
    // release came from a frame callback) is past its emit already.
    m_rtsp_client->clearFrameProc();
    // Closed only after the frame procedure is withdrawn, so that closing cannot deliver into an
    // object being destroyed.
    m_rtsp_client->Close();
    m_rtsp_client = nullptr;
}

// Requires an object created with new; nothing in it may be touched afterwards.
void CRtspRealStream::destroy()
{
    delete this;
}

Infra::CVersion CRtspRealStream::getVersion()
{
    return Infra::CVersion("Rtsp.MediaRealStream", 1, 0, 0, "$Rev: 0 $", "Mar 30 2018");
}

std::string CRtspRealStream::transportType()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_transType;
}

// Builds the URL by the same rule as start, so both must change together. The packet flag is added
// only along with multicast.
std::string CRtspRealStream::sessionUrl()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::string url = m_key.url;
    if (m_multicast) {
        url += "&unicast=false";
        if (m_ovPacket)
            url += "&ovpacket=true";
    }
    return url;
}

void CRtspRealStream::printTimeCost()
{
    // Avoids walking the attached procedures when the lines would not be printed.
    if (!CStreamLog::instance()->passes(nullptr, CStreamLog::levelDebug))
        return;
    m_signal.visitAttached([this](std::uint64_t cost, void* object, const char* type) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "\t%8d us, %p, %s\n", static_cast<int>(cost), object,
                          type ? type : "");
    });
}

// Attaches proc and opens the session if it is the first one. Starting a procedure that is already
// attached succeeds without being counted again. The call blocks while another start or stop is
// talking to the device, and the opening call itself lasts as long as the client's start.
bool CRtspRealStream::start(FrameProc proc)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "rtsp real stream start, status=%d \n", m_state.load());
    printTimeCost();
    std::string url, user, password, transType;
    std::uint32_t udp, tcp;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_settled.wait(lock, [this] { return !m_changing; });
        // STATE_FAILED is refused here: after a null frame no procedure can join until the last
        // one has stopped and set STATE_STOPPED.
        int state = m_state.load();
        if (state != STATE_STARTED && state != STATE_STOPPED)
            return false;
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspRealStream::start\n");
        int ret = m_signal.attach(proc);
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspRealStream::start ret=%d \n", ret);
        if (ret == decltype(m_signal)::errorAttached)
            return true;
        // A full table or an unusable procedure: nothing was attached.
        if (ret < 0)
            return false;
        // Later procedures join the session that is already open. Since each start waits for
        // m_changing, a count above zero here does not belong to an opening still in progress.
        if (++m_procCount > 1)
            return true;
        // Copied under the mutex, because setConfig may change the settings while the client is
        // starting.
        url = m_key.url;
        if (m_multicast) {
            url += "&unicast=false";
            if (m_ovPacket)
                url += "&ovpacket=true";
        }
        user = m_key.user;
        password = m_key.password;
        transType = m_transType;
        udp = m_udpBufSize;
        tcp = m_tcpBufSize;
        // Holds back other starts and stops while the mutex is free during the network calls.
        m_changing = true;
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspRealStream::start,url=%s, transport_type=%s\n",
                      redactForLog(url).c_str(), transType.c_str());
    // The sizes must be known before the client opens its sockets.
    m_rtsp_client->setRecvBuffers(udp, tcp);
    bool ok = m_rtsp_client->start(url, user, password, transType);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changing = false;
    m_settled.notify_all();
    if (!ok) {
        // The count is given back only when proc was still attached. If a stop detached it
        // meanwhile, that stop is waiting for m_changing and lowers the count itself; doing it
        // here too would count it twice.
        if (m_signal.detach(proc, false) >= 0)
            --m_procCount;
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "rtsp client start: failured!!!\n");
        return false;
    }
    m_state = STATE_STARTED;
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspRealStream::start finish, state=%d \n", m_state.load());
    return true;
}

// Gives false when proc was not attached. Only the stop that brings the count to zero closes the
// session; the others return once proc is detached.
bool CRtspRealStream::stop(FrameProc proc)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspRealStream::stop  \n");
    // Waits for a call of proc in progress on another thread, so it is not
    // done under the mutex (that call may start or stop too).
    int ret = m_signal.detach(proc);
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspRealStream::stop ret=%d \n", ret);
    printTimeCost();
    if (ret < 0)
        return false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An opening or closing in progress has to finish first, or the count could be read
        // halfway through it.
        m_settled.wait(lock, [this] { return !m_changing; });
        // Counted under the mutex: a player starting meanwhile keeps the session.
        if (m_procCount == 0 || --m_procCount > 0)
            return true;
        m_changing = true;
    }
    // Called without the mutex, since it may take long and frame procedures running meanwhile may
    // use this object.
    m_rtsp_client->stop_session();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changing = false;
    m_settled.notify_all();
    // Written after the session has ended, so it replaces a STATE_FAILED that a null frame set
    // during the closing, and a later start is accepted.
    m_state = STATE_STOPPED;
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspRealStream::stop finish, state=%d \n", m_state.load());
    return true;
}

// Called by the client for each frame. An invalid frame marks the end of the stream: the state
// becomes STATE_FAILED and the procedures receive an empty frame, from which they can tell that
// nothing more follows.
void CRtspRealStream::handle_frame(std::uint32_t, StreamSvr::CMediaFrame& frame)
{
    // The reference keeps the signal alive when a callback drops the last
    // one; none is taken once destruction began on another thread.
    if (!Component::tryAddRef(this))
        return;
    if (frame.valid()) {
        // Kept for getCurrentTime, which may be called from another thread.
        m_lastFrameTime = frame.getTime();
        Stream::CMediaFrame out = frame.getFrame();
        out.setTypeAttribute(m_frameAttribute);
        m_signal(out);
    } else {
        // After a regular stop a null frame is no failure, so the state stays and start remains
        // possible.
        if (m_state.load() != STATE_STOPPED) {
            m_state = STATE_FAILED;
            STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "Null frame \n");
        }
        Stream::CMediaFrame empty;
        m_signal(empty);
    }
    // Must stay the last statement: it may drop the last reference and destroy the object.
    release();
}

// A live session has no position or speed to control, so this and the next five functions refuse
// without contacting the device.
bool CRtspRealStream::pause()
{
    return false;
}

bool CRtspRealStream::play()
{
    return false;
}

bool CRtspRealStream::setSpeed(float)
{
    return false;
}

bool CRtspRealStream::seek(std::uint64_t)
{
    return false;
}

bool CRtspRealStream::seekByTime(const Infra::CTime&)
{
    return false;
}

bool CRtspRealStream::stepFrame(std::uint32_t, std::uint32_t)
{
    return false;
}

// Derived from the newest valid frame. Before the first one the stored time is 0.0, and
// frameTimeToCalendar decides the result.
bool CRtspRealStream::getCurrentTime(Infra::CTime& time)
{
    return frameTimeToCalendar(m_lastFrameTime.load(), time);
}

// Fixed at normal speed, in line with setSpeed refusing changes.
bool CRtspRealStream::getSpeed(float& speed)
{
    speed = 1.0f;
    return true;
}

// code is written only when the result is true.
bool CRtspRealStream::getErrorCode(int& code)
{
    if (!m_rtsp_client) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_rtsp_client is null! \n");
        return false;
    }
    code = m_rtsp_client->firstError();
    return true;
}

bool CRtspRealStream::forceIFrame()
{
    if (!m_rtsp_client) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_rtsp_client is null! \n");
        return false;
    }
    return m_rtsp_client->forceIFrame();
}

// Changes only the settings named in config; the rest keep their values. Transport, multicast and
// buffer sizes take effect with the next start that opens a session, because start copies them at
// that moment.
bool CRtspRealStream::setConfig(const Json::Value& config)
{
    using JsonUtil::hasMember;
    using JsonUtil::member;
    {
        // Read before the multicast flags, because the checks below have to see the new transport.
        // The block ends early so that the client call in between runs without the mutex.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (hasMember(config, "TransType"))
            m_transType = JsonUtil::toText(member(config, "TransType"));
    }
    // The client is called without the mutex held.
    if (hasMember(config, "UserAgent") && m_rtsp_client)
        m_rtsp_client->setUserAgent(JsonUtil::toText(member(config, "UserAgent")));
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (hasMember(config, "Multicast"))
            m_multicast = JsonUtil::isTrue(member(config, "Multicast"));
        if (hasMember(config, "OVPacket"))
            m_ovPacket = JsonUtil::isTrue(member(config, "OVPacket"));
        // Tests the stored values, not just those in config: Multicast alone is refused while the
        // transport is still the default "RtpOverRtsp".
        if (m_transType == "RtpOverRtsp" && m_multicast) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "tcp transtype do not support multicast! \n");
            return false;
        }
        // The client receives multicast as a transport type of its own: "RtpOverUdp" with
        // Multicast true is stored as "MultiCast".
        if (m_transType == "RtpOverUdp" && m_multicast)
            m_transType = "MultiCast";
        if (hasMember(config, "SockRecvBufSize")) {
            // A size below 8192 is stored all the same and only logged; 0, the initial value,
            // passes without a warning.
            m_udpBufSize = JsonUtil::toUInt32(member(config, "SockRecvBufSize"));
            if (m_udpBufSize > 0 && m_udpBufSize < 8192)
                STREAMSVR_LOG_OBJ(CStreamLog::levelWarn,
                                  "Maybe the m_udp_buf_size(%d) is too low, please confirm !!!\n",
                                  static_cast<int>(m_udpBufSize));
        }
        if (hasMember(config, "TcpSockRecvBufSize")) {
            m_tcpBufSize = JsonUtil::toUInt32(member(config, "TcpSockRecvBufSize"));
            if (m_tcpBufSize > 0 && m_tcpBufSize < 8192)
                STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "Maybe the tcp sock buf(%d) too low, please confirm !\n",
                                  static_cast<int>(m_tcpBufSize));
        }
    }
    return applyClientOptions(config, m_rtsp_client, true);
}

// ---------------------------------------------------------------- factory

CRtspRealStreamFactory::CRtspRealStreamFactory()
{
    // The name must be the same as in the destructor, or the entry would outlive the factory.
    Component::Detail::CComponentHelper::registerFactory(this, "StreamSource");
}

CRtspRealStreamFactory::~CRtspRealStreamFactory()
{
    Component::Detail::CComponentHelper::unregisterFactory(this, "StreamSource");
}

Component::ClassID CRtspRealStreamFactory::getClassID() const
{
    // The same text as in getVersion; components are looked up by it, so it cannot change on one
    // side only.
    return "Rtsp.MediaRealStream";
}

// Builds a stream for the device of the current client. Gives null when channel or stream is out
// of range, when there is no current RTSP client, or when no URL could be built.
Stream::IStreamSource* CRtspRealStreamFactory::instance(std::uint32_t channel, std::uint32_t stream,
                                                        const char* protocol)
{
    // Checked while the numbers are still unsigned; they are converted to int for the URL below.
    if (channel > Stream::kMaxUrlChannel || stream > Stream::kMaxUrlStream) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtspRealStreamFactory: channel %u or stream %u out of range\n",
                          channel, stream);
        return nullptr;
    }
    Component::ServerInfo info;
    Component::TComPtr<Component::IClient> client;
    if (!currentRtspClient("CRtspRealStreamFactory", client, info))
        return nullptr;
    std::string url = buildLiveUrl(info, static_cast<int>(channel), static_cast<int>(stream), protocol);
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CRtspRealStreamFactory::instance, channe=%d, stream=%d, url is:%s\n",
                      static_cast<int>(channel), static_cast<int>(stream), redactForLog(url).c_str());
    if (url.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CRtspRealStreamFactory: get rtsp url failed!!! errer(0x%X)\n",
                          Infra::getLastError());
        return nullptr;
    }
    RtspRealStreamKey key;
    key.url = url;
    // A std::string must not be built from a null pointer, so missing login data becomes empty
    // text.
    key.user = info.userName ? info.userName : "";
    key.password = info.password ? info.password : "";
    // The login is part of the key together with the URL, and the stream keeps a copy of it for
    // its later starts.
    return RtspRealStreamMap::create(key);
}

// ---------------------------------------------------------------- registration

void initStreamAppRtspStreamSourceComponent()
{
    STREAMSVR_LOG(CStreamLog::levelInfo, "[StreamAppComponent] initStreamAppRtspStreamSourceComponent \n");
    // Repeated or simultaneous calls construct the factories once; a second caller waits until the
    // first has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        // Static: they unregister when the library unloads.
        static CRtspComponentClientFactory clientFactory;
        static CRtspRealStreamFactory realFactory;
        STREAMSVR_LOG(CStreamLog::levelDebug, "real stream factory, %s:%d, iid=%s\n",
                      Stream::IStreamSource::IFactory::declaredIn(),
                      static_cast<int>(Stream::IStreamSource::IFactory::declaredAt), "StreamSource");
        static CRtspFileStreamFactory fileFactory;
    });
}

}  // namespace StreamApp
}  // namespace Orvane
