#ifndef ORVANE_API_TALKBACK_H
#define ORVANE_API_TALKBACK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <json/value.h>

#include "api/SharedObject.h"
#include "component/ComPtr.h"
#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "lumastrel/Lumastrel.h"
#include "streamapp/Talkback.h"

class CLogin;

// The object behind a talk handle: two-way audio with a device through the
// talk component. Device audio goes to the application's callback; a break
// is reported to the login's message callback (0x3003) and the talk is
// restarted by a small thread of this object, at most once a second and 300
// times until audio flows again (0x3002 when it does).
//
// Lifetime: a shared object (api/SharedObject.h), made and started by
// CLogin::startTalk; the handle's reference ends with destroy
// (QVIX_StopTalkEx). The recovery thread and each audio delivery hold a
// reference of their own, so the object outlives a stop made from inside one
// of the application's callbacks; such a stop waits for nothing: the
// component's stop follows on the teardown thread. Logging out only detaches
// the login (no more message callbacks); the talk carries on.
class CTalkback : public CSharedObject
{
public:
    enum : int { eventTalkFlowing = 0x3002, eventTalkBroken = 0x3003, maxTries = 300 };

    CTalkback(const Orvane::Component::ServerInfo& info, CLogin* login, const Json::Value& options,
              const char* userName, const char* password, std::uint32_t port);

    QVIX_HANDLE handle() const { return reinterpret_cast<QVIX_HANDLE>(this); }
    // Before start.
    void setAudioCallback(QVIX_AudioDataCallBack callback, QVIX_USER user);

    // 1 started, 0 not.
    int start();
    // length when the component took the data, else -1 (also at once while
    // a recovery runs).
    int send(const char* data, std::uint32_t length);

    // Stops the talk and drops the handle's reference.
    static void destroy(CTalkback* talk);
    // The login's part at its destruction: its talks forget it.
    static void releaseLogin(CLogin* login);

    // The exports' side of the talk handle list: a listed handle is used
    // under a reference taken while it is listed, so a stop on another
    // thread never frees it under a send.
    static void addListed(CTalkback* talk);
    // 0 when not listed, -1 for a listed null, else the send result.
    static int sendListed(QVIX_HANDLE handle, const char* data, std::uint32_t length);
    // 1 when the handle was listed and is now stopped, else 0.
    static int stopListed(QVIX_HANDLE handle);

    // The data proc of the component.
    void onAudioFrame(const Orvane::Stream::CMediaFrame& frame);

private:
    ~CTalkback() override;
    // Stops the component (it waits for an audio delivery on another
    // thread) and drops the handle's reference.
    static void stopComponent(CTalkback* talk);
    // Calls the login's message callback, when there still is a login.
    void report(int event);
    void recoveryLoop();
    // Stops and releases the component, then starts a new one; true when it
    // started.
    bool restart();

    Orvane::Component::CServerInfoCopy m_serverInfo;
    std::string m_address;  // without IPv6 brackets
    Orvane::Component::TComPtr<Orvane::StreamApp::ITalkback> m_component;  // under m_lock
    std::uint32_t m_port;
    QVIX_AudioDataCallBack m_audioProc;
    QVIX_USER m_audioUser;
    Orvane::Infra::CMutex m_lock;
    std::atomic<bool> m_stopping;
    std::atomic<std::uint32_t> m_flowing;
    CLogin* m_login;  // under the registry lock and m_loginLock
    Orvane::Infra::CMutex m_loginLock;
    Json::Value m_options;
    std::string m_userName;
    std::string m_password;

    // Recovery: the thread, its wake-up and its pacing.
    std::mutex m_recoveryMutex;
    std::condition_variable m_recoveryWake;
    std::thread m_recovery;
    bool m_breakPending;  // under m_recoveryMutex
    int m_tries;          // under m_recoveryMutex
    std::chrono::steady_clock::time_point m_lastRestart;
    std::atomic<bool> m_recovering;
};

#endif
