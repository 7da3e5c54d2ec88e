#ifndef ORVANE_API_PICTURESUBSCRIPTION_H
#define ORVANE_API_PICTURESUBSCRIPTION_H

#include <atomic>
#include <cstdint>

#include <json/value.h>

#include "api/SharedObject.h"
#include "infra/Mutex.h"
#include "lumastrel/Lumastrel.h"
#include "memory/Packet.h"

namespace Orvane {
namespace J7Adaptor {
class CJ7Server;
}
}
class CLogin;

// One subscription to the device's picture events ("snapManager"), and the
// handle the application holds for it. Every known event of a notification
// becomes one record (include/lumastrel/PictureEvents.h) handed with the
// notification's attachment to the application's callback, on the network
// thread that delivers the notification.
//
// Lifetime: a shared object (api/SharedObject.h), created and attached by
// CLogin::realLoadPicture, registered with its login, ended by stop(). The
// session delivers notifications to it only while it is the session's
// picture receiver; stop() and the login's destruction clear that receiver
// and wait for a delivery in progress on another thread (which runs under no
// lock), so no delivery reaches a freed subscription. A stop from inside an
// application callback silences it at once and leaves that wait and the
// unsubscribe to the teardown thread. Once its login is gone the
// subscription is sessionless and touches no session.
class CPictureSubscription : public CSharedObject
{
public:
    explicit CPictureSubscription(Orvane::J7Adaptor::CJ7Server* server);

    QVIX_HANDLE handle() const { return reinterpret_cast<QVIX_HANDLE>(this); }

    // Stores channel, callback and user value, then subscribes to every
    // event of the channel; true when the device accepted.
    bool attachFileProc(int channel, int needData, PictureEventCallback callback, QVIX_USER user);

    // Ends a subscription whose handle already left the handle list (or was
    // never listed): leaves its login, stops deliveries, unsubscribes (when a
    // callback or user value was given and the session is still there) and
    // frees it. 1 when the device confirmed or nothing had to be sent, else 0.
    static int stop(CPictureSubscription* subscription);

    // The login's part at its destruction, before it logs out: the last
    // subscription it made is unsubscribed (it delivers nothing more) and all
    // of them become sessionless. They stay valid handles until stopped.
    static void releaseLogin(CLogin* login, Orvane::J7Adaptor::CJ7Server* session);
    // The logout's first step: no subscription of the login calls the
    // application from now on (releaseLogin does the rest). Does not wait.
    static void silenceLogin(CLogin* login);
    // Makes the subscription the login's last one; the login's destruction
    // then reaches it.
    static void registerWith(CLogin* login, CPictureSubscription* subscription);

    // The session's picture receiver (context: the subscription).
    static void onNotification(Json::Value& message, Orvane::Memory::CPacket& attachment,
                               unsigned key, void* subscription);
    // One callback per event with a known code, in array order.
    static void dispatchEvents(CPictureSubscription* subscription, const Json::Value& message,
                               const Orvane::Memory::CPacket& attachment);

    // Event type numbers of the callback.
    enum : std::uint32_t
    {
        typeFaceRecognition = 0x117,
        typeFaceDetection = 0x1A,
        typeTrafficJunction = 0x17,
        typeHumanTrait = 0x215,
        typeNonMotorDetect = 0x2947
    };

private:
    ~CPictureSubscription() override;
    // stop() where waiting is safe.
    static int stopNow(CPictureSubscription* subscription);
    CPictureSubscription(const CPictureSubscription&) = delete;
    CPictureSubscription& operator=(const CPictureSubscription&) = delete;

    // The device's "snapManager" instance, fetched once over the session; 0
    // on failure.
    int factoryInstance(Orvane::J7Adaptor::CJ7Server* session);
    // Clears callback and user value and, over the given session, sends the
    // unsubscribe request. 1 without sending when both were already clear.
    int detachFileProc(Orvane::J7Adaptor::CJ7Server* session);
    // The filter of both requests.
    Json::Value filter(int channel, int needData) const;

    template <class Record, std::uint32_t Type, void (*Fill)(Record&, const Json::Value&, unsigned),
              void (*Free)(Record&)>
    static void deliver(CPictureSubscription* s, unsigned index, const Json::Value& message,
                        const Orvane::Memory::CPacket& attachment);

    // Read by stop() and releaseLogin() under the registry lock; null once
    // the login is gone (sessionless).
    Orvane::J7Adaptor::CJ7Server* m_server;
    int m_object;
    int m_channel;
    // Under m_lock for detaching; read by deliveries, which a detach never
    // overlaps (the receiver is cleared first).
    PictureEventCallback m_callback;
    QVIX_USER m_user;

    std::uint32_t m_sid;  // the device's subscription id, from the attach reply
    CLogin* m_login;      // under the registry lock
    Orvane::Infra::CMutex m_lock;
    // References: the handle's own, one per delivery in progress and one
    // taken by a login's destruction.
    std::atomic<bool> m_silenced;  // its login logged out, or a stop began
};

#endif
