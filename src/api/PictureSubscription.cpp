#include "api/PictureSubscription.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "api/CallbackGate.h"
#include "api/J7Server.h"
#include "api/Login.h"
#include "api/PictureDecoders.h"
#include "api/Teardown.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"

using Orvane::Infra::CGuard;
using Orvane::J7Adaptor::CJ7Server;
using Orvane::Memory::CPacket;
namespace JsonUtil = Orvane::JsonUtil;

namespace {

// The subscriptions each live login made, and the one it made last. The
// lock outlives every login and subscription, so a stop and a logout meet
// here in either order.
struct LoginPictures
{
    CPictureSubscription* last = nullptr;
    std::vector<CPictureSubscription*> made;
};

Orvane::Infra::CMutex& registryLock()
{
    static Orvane::Infra::CMutex* lock = new Orvane::Infra::CMutex;
    return *lock;
}

std::map<CLogin*, LoginPictures>& registry()
{
    static std::map<CLogin*, LoginPictures>* table = new std::map<CLogin*, LoginPictures>;
    return *table;
}

// The subscription's own key on the session: the device's SID and proc 1
// ("proc": true). Detaching by it never removes another binding with proc 1.
const std::uint32_t kPictureProc = 1;
const unsigned kFactoryCountdown = 20;

} // namespace

CPictureSubscription::CPictureSubscription(CJ7Server* server)
    : m_server(server), m_object(0), m_channel(0), m_callback(nullptr), m_user(0), m_sid(0),
      m_login(nullptr), m_silenced(false)
{
}

CPictureSubscription::~CPictureSubscription()
{
    // Already detached by stop(): callback and user value are clear.
    detachFileProc(nullptr);
}

int CPictureSubscription::factoryInstance(CJ7Server* session)
{
    if (m_object != 0)
        return m_object;
    if (!session)
        return 0;
    Json::Value request;
    request["method"] = "snapManager.factory.instance";
    request["params"] = 0;
    Json::Value response;
    if (!session->invoke(request, response, kFactoryCountdown)) {
        m_object = 0;
        return 0;
    }
    const Json::Value& result = JsonUtil::member(response, "result");
    m_object = result.isNull() ? 0 : JsonUtil::toInt32(result);
    return m_object;
}

Json::Value CPictureSubscription::filter(int channel, int needData) const
{
    Json::Value f;
    f["Channels"].append(channel);
    f["NeedData"] = needData;
    f["Flags"].append("Event");
    f["Flags"].append("Manual");
    f["Paths"].append("LocalPath");
    f["Internal"] = 1;
    f["Events"].append("All");
    f["Events"].append("*");
    f["Support"].append("Ack");
    f["Transfer"].append("Realtime");
    return f;
}

bool CPictureSubscription::attachFileProc(int channel, int needData, PictureEventCallback callback,
                                          QVIX_USER user)
{
    {
        CGuard g(m_lock);
        m_channel = channel;
        m_callback = callback;
        m_user = user;
    }
    if (!m_server)
        return false;
    Json::Value request;
    request["object"] = factoryInstance(m_server);
    request["method"] = "snapManager.attachFileProc";
    request["params"]["filter"] = filter(channel, needData);
    request["params"]["proc"] = true;
    Json::Value response;
    // An answered request is not yet an accepted one: the reply must say so.
    if (!m_server->SnapBlockAttach(request, response, &CPictureSubscription::onNotification, this)
        || !CJ7Server::getResult(response))
        return false;
    const Json::Value& sid = JsonUtil::member(JsonUtil::member(response, "params"), "SID");
    if (JsonUtil::isInteger(sid))
        m_sid = JsonUtil::toUInt32(sid);
    return true;
}

int CPictureSubscription::detachFileProc(CJ7Server* session)
{
    int channel = 0;
    {
        CGuard g(m_lock);
        if (!m_callback && m_user == 0)
            return 1;
        m_callback = nullptr;
        m_user = 0;
        channel = m_channel;
    }
    // Sessionless: the logout ended the subscription on the device.
    if (!session)
        return 1;
    Json::Value request;
    request["object"] = factoryInstance(session);
    request["method"] = "snapManager.detachFileProc";
    request["params"]["filter"] = filter(channel, 0);
    request["params"]["proc"] = true;
    Json::Value response;
    return session->BlockDetachExact(request, m_sid, kPictureProc, response) > 0
                   && CJ7Server::getResult(response)
               ? 1
               : 0;
}

int CPictureSubscription::stop(CPictureSubscription* s)
{
    if (!s)
        return 0;
    if (CCallbackGate::inApplicationCall()) {
        // Inside a callback: the receiver's clearing waits for a delivery
        // on another thread, whose callback may be waiting for ours.
        s->m_silenced = true;
        CTeardown::post([s] { stopNow(s); });
        return 1;
    }
    return stopNow(s);
}

int CPictureSubscription::stopNow(CPictureSubscription* s)
{
    CJ7Server* session = nullptr;
    {
        CGuard g(registryLock());
        if (s->m_login) {
            std::map<CLogin*, LoginPictures>::iterator it = registry().find(s->m_login);
            if (it != registry().end()) {
                LoginPictures& pictures = it->second;
                pictures.made.erase(std::remove(pictures.made.begin(), pictures.made.end(), s),
                                    pictures.made.end());
                if (pictures.last == s)
                    pictures.last = nullptr;
                if (pictures.made.empty())
                    registry().erase(it);
            }
            s->m_login = nullptr;
        }
        // The login (if any) is alive while we hold the lock; the use taken
        // here keeps its session from closing until we are done with it.
        if (s->m_server && s->m_server->Fin())
            session = s->m_server;
        s->m_server = nullptr;
    }
    int result = 1;
    if (session) {
        session->SnapReceiverClear(s);
        result = s->detachFileProc(session);
        session->Fout();
    } else {
        result = s->detachFileProc(nullptr);
    }
    s->release();
    return result;
}

void CPictureSubscription::registerWith(CLogin* login, CPictureSubscription* s)
{
    CGuard g(registryLock());
    LoginPictures& pictures = registry()[login];
    pictures.made.push_back(s);
    pictures.last = s;
    s->m_login = login;
}

void CPictureSubscription::silenceLogin(CLogin* login)
{
    CGuard g(registryLock());
    std::map<CLogin*, LoginPictures>::iterator it = registry().find(login);
    if (it != registry().end())
        for (CPictureSubscription* s : it->second.made)
            s->m_silenced = true;
}

void CPictureSubscription::releaseLogin(CLogin* login, CJ7Server* session)
{
    std::vector<CPictureSubscription*> made;
    CPictureSubscription* last = nullptr;
    {
        CGuard g(registryLock());
        std::map<CLogin*, LoginPictures>::iterator it = registry().find(login);
        if (it == registry().end())
            return;
        made.swap(it->second.made);
        last = it->second.last;
        registry().erase(it);
        for (CPictureSubscription* s : made) {
            s->m_login = nullptr;
            s->m_server = nullptr;  // sessionless: a later stop sends nothing
        }
        // A stop meanwhile must not free it under our detach.
        if (last)
            last->acquire();
    }
    if (!session) {
        if (last)
            last->release();
        return;
    }
    // No notification of this session reaches any of them from now on.
    for (CPictureSubscription* s : made)
        session->SnapReceiverClear(s);
    if (last) {
        last->detachFileProc(session);
        last->release();
    }
}

void CPictureSubscription::onNotification(Json::Value& message, CPacket& attachment, unsigned,
                                          void* subscription)
{
    CPictureSubscription* s = static_cast<CPictureSubscription*>(subscription);
    if (!s)
        return;
    // A stop from inside the application's callback on this thread frees the
    // subscription only when this delivery ends.
    s->acquire();
    dispatchEvents(s, message, attachment);
    s->release();
}

namespace {

typedef void (*Decoder)(CPictureSubscription*, unsigned, const Json::Value&, const CPacket&);

struct EventDecoder
{
    const char* code;
    Decoder decode;
};

template <class Record>
void freeNothing(Record&)
{
}

} // namespace

template <class Record, std::uint32_t Type, void (*Fill)(Record&, const Json::Value&, unsigned),
          void (*Free)(Record&)>
void CPictureSubscription::deliver(CPictureSubscription* s, unsigned index, const Json::Value& message,
                                   const CPacket& attachment)
{
    // Read once under the lock a stop clears them under: a stop racing this
    // delivery must not leave a null callback between test and call.
    PictureEventCallback callback;
    QVIX_USER user;
    {
        CGuard g(s->m_lock);
        callback = s->m_callback;
        user = s->m_user;
    }
    // Cleared when a stop (possibly an earlier callback of this notification)
    // or a logout ran.
    if (!callback || s->m_silenced.load())
        return;
    std::unique_ptr<Record> record(new (std::nothrow) Record());
    if (!record) {
        LUMA_LOG(Orvane::Infra::logLevelError, "no memory for a picture event record\n");
        return;
    }
    Fill(*record, message, index);
    CCallbackGate::ApplicationScope scope;
    callback(s->handle(), Type, record.get(), attachment.getBuffer(), attachment.size(), user, 0, 0);
    Free(*record);
}

void CPictureSubscription::dispatchEvents(CPictureSubscription* s, const Json::Value& message,
                                          const CPacket& attachment)
{
    static const EventDecoder decoders[] = {
        {"FaceRecognition", &deliver<FaceRecognitionEventInfo, typeFaceRecognition,
                                     &PictureDecode::fillFaceRecognition,
                                     &PictureDecode::freeFaceRecognition>},
        {"FaceDetection", &deliver<FaceDetectionEventInfo, typeFaceDetection,
                                   &PictureDecode::fillFaceDetection,
                                   &freeNothing<FaceDetectionEventInfo>>},
        {"TrafficJunction", &deliver<TrafficJunctionEventInfo, typeTrafficJunction,
                                     &PictureDecode::fillTrafficJunction,
                                     &freeNothing<TrafficJunctionEventInfo>>},
        {"HumanTrait", &deliver<HumanTraitEventInfo, typeHumanTrait, &PictureDecode::fillHumanTrait,
                                &freeNothing<HumanTraitEventInfo>>},
        {"NonMotorDetect", &deliver<NonMotorDetectEventInfo, typeNonMotorDetect,
                                    &PictureDecode::fillNonMotorDetect,
                                    &freeNothing<NonMotorDetectEventInfo>>},
    };
    if (!s || !s->m_callback || message.isNull() || !attachment.valid())
        return;
    const Json::Value& events =
        JsonUtil::member(JsonUtil::member(JsonUtil::member(message, "params"), "info"), "Events");
    if (!events.isArray())
        return;
    for (unsigned i = 0; i < events.size(); ++i) {
        const char* code = nullptr;
        std::size_t length = 0;
        if (!JsonUtil::textOf(JsonUtil::member(JsonUtil::element(events, i), "Code"), &code, &length))
            continue;
        for (const EventDecoder& d : decoders) {
            if (std::strlen(d.code) == length && std::memcmp(d.code, code, length) == 0) {
                d.decode(s, i, message, attachment);
                break;
            }
        }
    }
}

// ---- The login's part ------------------------------------------------------

CPictureSubscription* CLogin::realLoadPicture(int channel, int needData, PictureEventCallback callback,
                                              QVIX_USER user)
{
    if (!m_session)
        return nullptr;
    CPictureSubscription* s = new (std::nothrow) CPictureSubscription(m_session);
    if (!s)
        return nullptr;
    if (!s->attachFileProc(channel, needData, callback, user)) {
        // Unsubscribes when a callback or user value was given.
        CPictureSubscription::stop(s);
        return nullptr;
    }
    CPictureSubscription::registerWith(this, s);
    return s;
}
