/*
 * Carries two-way talk between the application and a talk component, and restores it after a
 * break. Incoming audio arrives in onAudioFrame on a component thread and goes straight to the
 * audio callback, while outgoing audio goes from sendListed through send to the component under
 * m_lock. An invalid frame means a break: it is reported, then handed to recoveryLoop, which swaps
 * the component out and starts a new one through restart. Stopping runs in a fixed order: leave
 * the handle list, set m_stopping, leave the registry, stop the component, drop the handle's
 * reference.
 */
#include "api/Talkback.h"

#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include <openssl/crypto.h>

#include "api/CallbackGate.h"
#include "api/HandleList.h"
#include "api/Login.h"
#include "api/Teardown.h"
#include "component/ComponentHelper.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"

using Orvane::Infra::CGuard;
using Orvane::StreamApp::ITalkback;
namespace JsonUtil = Orvane::JsonUtil;

namespace {

// The talks each live login made. Never destroyed, so a late stop and a
// logout meet here in either order.
Orvane::Infra::CMutex& registryLock()
{
    static Orvane::Infra::CMutex* lock = new Orvane::Infra::CMutex;
    return *lock;
}

// Touch this only with registryLock held. The pointers carry no reference, and a login has an
// entry only while its vector is non-empty.
std::map<CLogin*, std::vector<CTalkback*>>& registry()
{
    static auto* table = new std::map<CLogin*, std::vector<CTalkback*>>;
    return *table;
}

// Taken around a look-up in the talk list and the reference it leads to.
Orvane::Infra::CMutex& listLock()
{
    static Orvane::Infra::CMutex* lock = new Orvane::Infra::CMutex;
    return *lock;
}

// A null address gives an empty string; "[a:b]" becomes "a:b".
std::string withoutBrackets(const char* address)
{
    std::string out = address ? address : "";
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '[' || c == ']'; }), out.end());
    return out;
}

const std::chrono::milliseconds kRestartPace(1000);

} // namespace

// m_address is built from m_serverInfo, which works because members are initialised in declaration
// order; keep m_serverInfo declared first. m_flowing starts at 1, so the first audio of a new talk
// is not reported as a recovery.
CTalkback::CTalkback(const Orvane::Component::ServerInfo& info, CLogin* login, const Json::Value& options,
                     const char* userName, const char* password, std::uint32_t port)
    : m_serverInfo(info), m_address(withoutBrackets(m_serverInfo.get().address)), m_port(port),
      m_audioProc(nullptr), m_audioUser(0), m_stopping(false), m_flowing(1), m_login(login),
      m_options(options), m_userName(userName ? userName : ""), m_password(password ? password : ""),
      m_breakPending(false), m_tries(0), m_recovering(false)
{
    if (login) {
        CGuard g(registryLock());
        registry()[login].push_back(this);
    }
}

CTalkback::~CTalkback()
{
    if (m_recovery.joinable()) {
        // The recovery thread drops its reference last thing; when that was
        // the last one it ends by itself.
        if (m_recovery.get_id() == std::this_thread::get_id())
            m_recovery.detach();
        else
            m_recovery.join();
    }
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    if (!m_password.empty())
        OPENSSL_cleanse(&m_password[0], m_password.size());
}

// Both fields are plain and onAudioFrame reads them without a lock, hence the need to set them
// before audio can arrive.
void CTalkback::setAudioCallback(QVIX_AudioDataCallBack callback, QVIX_USER user)
{
    m_audioProc = callback;
    m_audioUser = user;
}

int CTalkback::start()
{
    {
        // The first start counts for the pace of the restarts too.
        std::lock_guard<std::mutex> lock(m_recoveryMutex);
        m_lastRestart = std::chrono::steady_clock::now();
    }
    CGuard g(m_lock);
    // The component is created and wired up once; a later start on the same component reuses it
    // with its login data and data proc.
    if (!m_component) {
        m_component = Orvane::Component::createComponentObject<ITalkback>("Talkback", "Local");
        if (!m_component) {
            LUMA_LOG_THIS(Orvane::Infra::logLevelError, "create Talkback component failed\n");
            return 0;
        }
        m_component->setAuth(m_userName.c_str(), m_password.c_str());
        m_component->attachDataProc(ITalkback::DataProc(&CTalkback::onAudioFrame, this));
    }
    const Json::Value& info = JsonUtil::member(m_options, "info");
    int encrypted = JsonUtil::isTrue(JsonUtil::member(info, "StreamEncrypted")) ? 1 : 0;
    return m_component->start(m_address.c_str(), static_cast<int>(m_port), encrypted) ? 1 : 0;
}

int CTalkback::send(const char* data, std::uint32_t length)
{
    // Checked before m_lock is taken, because restart holds that lock for the whole of start and a
    // sender would otherwise wait behind it. The length limit keeps the casts to int below from
    // turning negative.
    if (m_recovering.load() || length > 0x7FFFFFF0u)
        return -1;
    CGuard g(m_lock);
    if (!m_component)
        return -1;
    return m_component->sendData(data, static_cast<int>(length)) ? static_cast<int>(length) : -1;
}

// The callback is copied under m_loginLock but called after it is released, so the application may
// log out from inside it: releaseLogin needs the same lock.
void CTalkback::report(int event)
{
    QVIX_MessCallBack callback = nullptr;
    QVIX_USER user = 0;
    {
        CGuard g(m_loginLock);
        if (m_login)
            m_login->getMessCallback(callback, user);
    }
    char empty[1] = {0};
    CCallbackGate::ApplicationScope scope;
    if (callback)
        callback(event, 0, empty, 0, m_address.c_str(), static_cast<int>(m_port), user);
}

void CTalkback::onAudioFrame(const Orvane::Stream::CMediaFrame& frame)
{
    // The component's guard keeps this object alive for the call.
    if (m_stopping.load())
        return;
    // The application may stop the talk inside its callback and so drop the handle's reference.
    // This one keeps the members usable until the release at the end, after which nothing here may
    // touch them.
    acquire();
    if (frame.valid()) {
        CCallbackGate::ApplicationScope scope;
        if (m_audioProc)
            m_audioProc(handle(), reinterpret_cast<const char*>(frame.getBuffer()), frame.size(), 1, m_audioUser);
        {
            std::lock_guard<std::mutex> lock(m_recoveryMutex);
            m_tries = 0;
        }
        // The exchange returns 0 just for the first valid frame after a break, so a break yields
        // one flowing event however many frames follow.
        if (m_flowing.exchange(1) == 0 && !m_stopping.load())
            report(eventTalkFlowing);
    } else {
        m_flowing = 0;
        report(eventTalkBroken);
        // The restart runs on the recovery thread: a network thread must not
        // wait out the pacing, nor stop the component that calls it.
        std::lock_guard<std::mutex> lock(m_recoveryMutex);
        // destroy sets m_stopping under this same mutex, so no recovery thread can be created once
        // a stop has got past that point.
        if (!m_stopping.load()) {
            m_recovering = true;
            m_breakPending = true;
            if (!m_recovery.joinable()) {
                // This reference belongs to the new thread and must be taken before it starts;
                // recoveryLoop releases it as its last act.
                acquire();
                try {
                    m_recovery = std::thread(&CTalkback::recoveryLoop, this);
                } catch (const std::system_error&) {
                    LUMA_LOG_THIS(Orvane::Infra::logLevelError, "talk recovery thread not started\n");
                    release();  // not the last: this delivery holds one
                }
            }
            m_recoveryWake.notify_all();
        }
    }
    release();
}

// Call without m_recoveryMutex: start locks it while m_lock is already held here, so holding both
// in the other order could deadlock. start also takes m_lock a second time, so the lock has to be
// recursive.
bool CTalkback::restart()
{
    Orvane::Component::TComPtr<ITalkback> old;
    {
        CGuard g(m_lock);
        old.swap(m_component);
    }
    // Stopped outside the lock: its stop waits for a delivery in progress,
    // which may be sending through this object.
    if (old && !old->stop()) {
        // The component did not stop, so it goes back into place unless another has taken its
        // slot.
        CGuard g(m_lock);
        if (!m_component)
            m_component.swap(old);
        return false;
    }
    old.reset();
    CGuard g(m_lock);
    // Checked under m_lock, which stopComponent also needs. Either the stop is seen here and
    // nothing is started, or the new component is in m_component when stopComponent comes to take
    // it.
    if (m_stopping.load())
        return false;
    return start() == 1;
}

void CTalkback::recoveryLoop()
{
    // onAudioFrame holds this mutex while it assigns m_recovery, so the loop gets no further
    // before that assignment is complete.
    std::unique_lock<std::mutex> lock(m_recoveryMutex);
    bool gaveUp = false;
    for (;;) {
        m_recoveryWake.wait(lock, [this] { return m_breakPending || m_stopping.load(); });
        if (m_stopping.load())
            break;
        m_breakPending = false;
        // After giving up, later breaks are consumed without a restart and the thread just waits
        // for the stop. m_recovering stays true, so send keeps returning -1.
        if (gaveUp)
            continue;
        bool up = false;
        while (!m_stopping.load()) {
            // m_tries goes back to 0 when a valid frame arrives, not when a start succeeds, so
            // starts that never bring audio still use up the 300 tries.
            if (m_tries >= maxTries) {
                gaveUp = true;
                LUMA_LOG(Orvane::Infra::logLevelWarn, "%s:%d CTalkback::onAudioFrame network has broken down\n",
                         __FILE__, __LINE__);
                break;
            }
            // At most one restart a second, also across breaks.
            auto due = m_lastRestart + kRestartPace;
            // With the last start at 0 s, a break at 0.3 s waits 0.7 s, while a break at 5 s is
            // already past due and restarts at once. A stop ends the wait early.
            if (m_recoveryWake.wait_until(lock, due, [this] { return m_stopping.load(); }))
                break;
            ++m_tries;
            // Breaks up to now are answered by the coming restart; one arriving while the mutex is
            // free sets the flag again.
            m_breakPending = false;
            lock.unlock();
            up = restart();
            lock.lock();
            if (up)
                break;
        }
        if (up)
            m_recovering = false;
    }
    // The release may destroy this object and the mutex with it, so the lock has to be given up
    // first.
    lock.unlock();
    release();
}

void CTalkback::destroy(CTalkback* talk)
{
    if (!talk)
        return;
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the recovery
        // thread's check of its condition and its going to sleep.
        std::lock_guard<std::mutex> lock(talk->m_recoveryMutex);
        talk->m_stopping = true;
        talk->m_recoveryWake.notify_all();
    }
    {
        // Lock order is registryLock, then m_loginLock, as in releaseLogin.
        CGuard g(registryLock());
        CLogin* login;
        {
            CGuard l(talk->m_loginLock);
            login = talk->m_login;
        }
        auto it = login ? registry().find(login) : registry().end();
        if (it != registry().end()) {
            auto& talks = it->second;
            talks.erase(std::remove(talks.begin(), talks.end(), talk), talks.end());
            if (talks.empty())
                registry().erase(it);
        }
    }
    if (CCallbackGate::inApplicationCall()) {
        // Inside a callback: the component's stop waits for its delivery on
        // another thread, whose callback may be waiting for ours.
        CTeardown::post([talk] { stopComponent(talk); });
        return;
    }
    stopComponent(talk);
}

void CTalkback::stopComponent(CTalkback* talk)
{
    Orvane::Component::TComPtr<ITalkback> component;
    {
        CGuard g(talk->m_lock);
        // Once swapped out, send finds no component and returns -1. The stop itself runs without
        // m_lock, since the delivery it waits for may be sending.
        component.swap(talk->m_component);
    }
    if (component)
        component->stop();
    // The component's data proc points at the talk, so it is let go before the reference that may
    // be the talk's last.
    component.reset();
    talk->release();
}

void CTalkback::releaseLogin(CLogin* login)
{
    CGuard g(registryLock());
    auto it = registry().find(login);
    if (it == registry().end())
        return;
    for (CTalkback* talk : it->second) {
        CGuard l(talk->m_loginLock);
        talk->m_login = nullptr;
    }
    registry().erase(it);
}

void CTalkback::addListed(CTalkback* talk)
{
    talkList().add(talk->handle());
}

int CTalkback::sendListed(QVIX_HANDLE handle, const char* data, std::uint32_t length)
{
    CTalkback* talk;
    {
        CGuard g(listLock());
        // The list is asked first, so an unlisted null gives 0 and a listed one -1. The pointer is
        // not followed until the handle is known to be listed.
        if (!talkList().contains(handle))
            return 0;
        if (handle == 0)
            return -1;
        talk = reinterpret_cast<CTalkback*>(handle);
        talk->acquire();
    }
    int result = talk->send(data, length);
    talk->release();
    return result;
}

int CTalkback::stopListed(QVIX_HANDLE handle)
{
    {
        // Removal under listLock comes before destroy drops the reference, so a sender has either
        // taken its own by now or no longer finds the handle.
        CGuard g(listLock());
        if (handle == 0 || !talkList().remove(handle))
            return 0;
    }
    destroy(reinterpret_cast<CTalkback*>(handle));
    return 1;
}
