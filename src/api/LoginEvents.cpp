// Event listening: the login's subscription to every event code of the
// device's event manager, and the decoding of the events this library knows.

#include <memory>
#include <new>

#include "api/CallbackGate.h"
#include "api/HandleList.h"
#include "api/J7Server.h"
#include "api/Login.h"
#include "api/WifiSearchRecord.h"
#include "json/JsonAccess.h"
#include "memory/Packet.h"

using Orvane::J7Adaptor::CJ7Server;
namespace JsonUtil = Orvane::JsonUtil;

namespace {

const unsigned kInstanceCountdown = 20;
const unsigned kEventProc = 1;  // "proc": true

// The event manager's instance, fetched anew each time; -1 when it could
// not be had.
int eventInstance(CJ7Server* session)
{
    Json::Value request;
    request["method"] = "eventManager.factory.instance";
    request["params"] = 0;
    Json::Value reply;
    if (!session->invoke(request, reply, kInstanceCountdown))
        return -1;
    const Json::Value& result = JsonUtil::member(reply, "result");
    return result.isNull() ? -1 : JsonUtil::toInt32(result);
}

Json::Value allCodes()
{
    Json::Value codes(Json::arrayValue);
    codes.append("All");
    return codes;
}

// Runs on the network thread that delivers the notification.
void onEvent(Json::Value& message, Orvane::Memory::CPacket&, unsigned, void* context)
{
    CLogin* login = static_cast<CLogin*>(context);
    const Json::Value& events = JsonUtil::member(JsonUtil::member(message, "params"), "eventList");
    if (!login || !events.isArray())
        return;
    // The session's receiver keeps the context valid for this call; a
    // logged-out login (whose teardown may wait for it) gets nothing more.
    const QVIX_HANDLE handle = login->handle();
    for (Json::ArrayIndex i = 0; i < events.size(); ++i) {
        const Json::Value& element = JsonUtil::element(events, i);
        const Json::Value& code = JsonUtil::member(element, "Code");
        // The first code this library does not decode ends the message.
        if (!code.isString() || JsonUtil::toText(code) != "AroudWifiSearch")
            return;
        // 709636 bytes: from the heap, zero-filled.
        std::unique_ptr<QVIX_WIFI_SEARCH_INFO> record(new (std::nothrow) QVIX_WIFI_SEARCH_INFO());
        if (!record)
            return;
        decodeWifiSearch(JsonUtil::member(element, "Data"), *record);
        // A listed check only: a reference taken here could be the last one
        // and free the login on this thread.
        if (!login->listening() || !loginList().contains(handle))
            return;
        QVIX_MessCallBack callback = nullptr;
        QVIX_USER user = 0;
        login->getMessCallback(callback, user);
        if (!callback)
            continue;
        CCallbackGate::ApplicationScope scope;
        callback(kWifiSearchCommand, handle, reinterpret_cast<char*>(record.get()),
                 sizeof(QVIX_WIFI_SEARCH_INFO), login->address(), 0, user);
    }
}

} // namespace

bool CLogin::startListen()
{
    if (!m_session)
        return false;
    m_listening = true;
    Json::Value request;
    request["object"] = eventInstance(m_session);
    request["method"] = "eventManager.attach";
    request["params"]["codes"] = allCodes();
    request["params"]["proc"] = true;
    Json::Value reply;
    int r = m_session->EventBlockAttach(request, reply, &onEvent, this);
    const Json::Value& params = JsonUtil::member(reply, "params");
    if (JsonUtil::isTrue(JsonUtil::member(reply, "result")) && JsonUtil::hasMember(params, "SID"))
        m_eventSid = static_cast<std::uint32_t>(JsonUtil::toInt32(JsonUtil::member(params, "SID")));
    return r > 0;
}

int CLogin::stopListen()
{
    if (!m_session)
        return -1;
    m_listening = false;
    Json::Value request;
    request["object"] = eventInstance(m_session);
    request["method"] = "eventManager.detach";
    request["params"]["SID"] = static_cast<int>(m_eventSid);
    request["params"]["codes"] = allCodes();
    request["params"]["proc"] = true;
    Json::Value reply;
    // The binding goes by its own key: a picture subscription on the same
    // session is bound under proc 1 too and must stay.
    return m_session->BlockDetachExact(request, m_eventSid, kEventProc, reply);
}
