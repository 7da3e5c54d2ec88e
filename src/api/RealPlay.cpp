#include "api/RealPlay.h"

#include <chrono>

#include "api/Teardown.h"
#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "infra/Log.h"
#include "json/LogMask.h"

using Orvane::Infra::CGuard;
using Orvane::Stream::CMediaFrame;
using Orvane::Stream::IStreamSource;
namespace Component = Orvane::Component;

namespace {

const unsigned kReconnectPeriodMs = 1000;

} // namespace

CRealPlay::CRealPlay(CLogin* login, std::uint32_t channel, QVIX_DataCallBack dataProc,
                     QVIX_USER user, std::uint32_t stream,
                     const Component::ServerInfo& serverInfo, const char* classId,
                     std::uint32_t port)
    : CVideoHelp(login), m_dataProc(dataProc), m_user(user), m_connected(1), m_stopped(true),
      m_playWanted(true), m_stopPending(false), m_reconnectRunning(false),
      m_lossAgain(false)
{
    Component::ServerInfo info = serverInfo;
    info.mediaPort = port;
    m_serverInfo.assign(info);

    Component::IClient* client = nullptr;
    IStreamSource::IFactory* factory = dynamic_cast<IStreamSource::IFactory*>(
        Component::Detail::CComponentHelper::getComponentFactory("StreamSource", classId,
                                                                 m_serverInfo.get(), client));
    IStreamSource* source = factory ? factory->instance(channel, stream, "Private3") : nullptr;
    if (source) {
        Component::Detail::onInstanceGot(source);
        m_streamPtr = Component::TComPtr<IStreamSource>(source, client);
    } else {
        Component::Detail::releaseObject(Component::Detail::clientUnknown(client));
    }
    LUMA_LOG(Orvane::Infra::logLevelInfo, "%s:%d CRealPlay::CRealPlay  this : %p, fd : %d<<<<\n",
             "Src/RealPlay", __LINE__, static_cast<void*>(this), serverInfo.socket);
    if (!m_streamPtr) {
        std::uint32_t error = Orvane::Infra::getLastError();
        const char* text = Orvane::Infra::getErrorMessage(error);
        LUMA_LOG(Orvane::Infra::logLevelInfo, "get real stream source failed, last error %ld, %s\n",
                 static_cast<long>(error), text ? text : "");
    }
}

CRealPlay::~CRealPlay()
{
    stop(true);
    // A sink that passed the gate before it closed, or one of an empty
    // frame, may still be returning into this object.
    m_sinkCalls.wait();
    // No new loop can start now (nobody wants the stream); the last one
    // takes the lock on its way out, so it is joined outside it.
    std::thread last;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        last.swap(m_reconnectThread);
    }
    if (last.joinable())
        last.join();
}

IStreamSource::FrameProc CRealPlay::frameProc()
{
    return IStreamSource::FrameProc(&CRealPlay::onMediaFrame, this);
}

bool CRealPlay::setOptions(Json::Value options)
{
    if (options.isNull())
        return false;
    if (Orvane::Infra::Detail::logEnabled(Orvane::Infra::logLevelInfo)) {
        LUMA_LOG(Orvane::Infra::logLevelInfo, "CRealPlay::setOptions >> %s\n",
                 Orvane::JsonUtil::styledForLog(options).c_str());
    }
    if (!m_streamPtr)
        return false;
    return m_streamPtr->setConfig(options);
}

bool CRealPlay::enterStartStop(bool blocking)
{
    // Inside an application callback the receive path may hold the
    // session's locks, which a start holding m_mutex waits for.
    if (blocking && !CCallbackGate::inApplicationCall()) {
        m_mutex.enter();
        return true;
    }
    return m_mutex.tryEnter();
}

void CRealPlay::leaveStartStop()
{
    for (;;) {
        if (m_stopPending.exchange(false) && m_streamPtr && m_streamPtr->stop(frameProc()))
            m_stopped = true;
        m_mutex.leave();
        // A stop left for us after our look: ours again if nobody else has it.
        if (!m_stopPending.load() || !m_mutex.tryEnter())
            return;
    }
}

int CRealPlay::start(bool blocking)
{
    if (blocking) {
        if (!m_gate.open())
            return 0;
        if (!enterStartStop(true))
            return 0;
    } else {
        if (!m_mutex.tryEnter())
            return 0;
        if (!m_playWanted.load()) {
            leaveStartStop();
            return 1;
        }
    }
    int result = 0;
    if (m_streamPtr) {
        if (m_streamPtr->start(frameProc())) {
            m_stopped = false;
            if (blocking)
                m_playWanted = true;
            result = 1;
        } else {
            m_streamPtr->stop(frameProc());
        }
    }
    leaveStartStop();
    return result;
}

int CRealPlay::open()
{
    m_playWanted = true;
    if (start(true) == 1)
        return 1;
    if (!m_gate.isOpen()) {
        // Sealed by a logout meanwhile: nothing to report to.
        m_playWanted = false;
        return 0;
    }
    // The notice comes from the reconnect thread: no callback runs on the
    // thread of an export call.
    m_connected = 0;
    startReconnect(true);
    return 0;
}

void CRealPlay::unwant()
{
    m_playWanted = false;
    std::lock_guard<std::mutex> g(m_threadLock);
    m_reconnectWake.notify_all();
}

void CRealPlay::stopSourceLater()
{
    acquire();
    CTeardown::post([this] {
        m_mutex.enter();
        // A start since then wants the stream again.
        if (!m_playWanted.load() && m_streamPtr && m_streamPtr->stop(frameProc()))
            m_stopped = true;
        leaveStartStop();
        release();
    });
}

int CRealPlay::stop(bool blocking)
{
    if (blocking) {
        // Ends a running reconnect loop before we wait for its attempt, and
        // lets no frame through from now on: what is still in flight is
        // dropped in the sink instead of delaying the stop.
        unwant();
        m_gate.close();
        if (CCallbackGate::inApplicationCall() && !m_sinkCalls.runningHere()) {
            // Inside another object's callback: the source's stop waits for
            // this play's sink, whose callback may be waiting for ours.
            stopSourceLater();
            return 1;
        }
        if (!enterStartStop(true)) {
            // Inside a callback, with a start under way: that start stops
            // the source as it ends; no frame comes through meanwhile.
            m_stopPending = true;
            if (m_mutex.tryEnter())
                leaveStartStop();
            m_gate.wait();
            return 1;
        }
    } else if (!m_mutex.tryEnter()) {
        return 0;
    }
    int result = 0;
    if (m_streamPtr && m_streamPtr->stop(frameProc())) {
        m_stopped = true;
        result = 1;
    }
    leaveStartStop();
    if (blocking)
        m_gate.wait();
    return result;
}

void CRealPlay::retire()
{
    unwant();
    m_gate.seal();
}

void CRealPlay::onMediaFrame(CMediaFrame& frame)
{
    Orvane::Infra::CCallGate::CCall sink(m_sinkCalls);

    if (frame.valid()) {
        if (m_stopped.load())
            return;
        {
            CCallbackGate::Call call(m_gate);
            if (!call)
                return;
            std::uint32_t size = frame.size();
            addFlux(size);
            if (!m_dataProc.empty())
                m_dataProc(handle(), 1, frame.getType(), frame.getBuffer(), size, m_user.load());
        }
        if (m_connected.exchange(1) == 0) {
            // Not after a stop made from inside the data callback.
            CCallbackGate::Call call(m_gate);
            if (call)
                notifyReconnect();
        }
        return;
    }

    // An empty frame: the stream ended or failed.
    int code = 0;
    int reason = 0;
    if (m_streamPtr && m_streamPtr->getErrorCode(code) && code == errorAuthorization) {
        reason = 1;
        stop(false);
    }
    // A reconnect attempt that fails again is a routine step; the source
    // has said why (once) already.
    LUMA_LOG(m_connected.load() == 0 ? Orvane::Infra::logLevelDebug : Orvane::Infra::logLevelInfo,
             "proc empty %p errocode = 0x%x\n", static_cast<void*>(this), static_cast<unsigned>(code));
    m_connected = 0;
    {
        CCallbackGate::Call call(m_gate);
        if (call)
            notifyDisconnect(reason);
    }
    if (reason == 0)
        startReconnect();
}

void CRealPlay::startReconnect(bool reportLoss)
{
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_reconnectRunning.load()) {
        // The loop may be inside a start that this loss undoes.
        m_lossAgain = true;
        return;
    }
    if (!m_playWanted.load())
        return;
    // The previous loop has ended (it cleared the flag as its last step).
    if (m_reconnectThread.joinable())
        m_reconnectThread.join();
    m_lossAgain = false;
    m_reconnectRunning = true;
    try {
        m_reconnectThread = std::thread([this, reportLoss] {
            if (reportLoss) {
                CCallbackGate::Call call(m_gate);
                if (call)
                    notifyDisconnect(0);
            }
            reconnectLoop();
        });
    } catch (const std::system_error&) {
        m_reconnectRunning = false;
        LUMA_LOG_THIS(Orvane::Infra::logLevelError, "reconnect thread cannot be started\n");
    }
}

void CRealPlay::reconnectLoop()
{
    while (m_playWanted.load()) {
        {
            std::lock_guard<std::mutex> g(m_threadLock);
            m_lossAgain = false;
        }
        if (start(false) == 1) {
            std::lock_guard<std::mutex> g(m_threadLock);
            if (!m_lossAgain) {
                m_reconnectRunning = false;
                return;
            }
        }
        std::unique_lock<std::mutex> g(m_threadLock);
        m_reconnectWake.wait_for(g, std::chrono::milliseconds(kReconnectPeriodMs),
                                 [this] { return !m_playWanted.load(); });
    }
    std::lock_guard<std::mutex> g(m_threadLock);
    m_reconnectRunning = false;
}
