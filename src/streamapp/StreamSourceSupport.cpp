/*
 * Holds the steps that live and file sources have in common. One function finds the thread's
 * client and reads its device description, one passes configuration members on to the RTSP client,
 * and one turns frame seconds into calendar fields.
 */
#include "streamapp/StreamSourceSupport.h"

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "json/JsonAccess.h"
#include "streamapp/RtspClient.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

bool currentRtspClient(const char* who, Component::TComPtr<Component::IClient>& client,
                       Component::ServerInfo& info)
{
    client = Component::getComponentInstance<Component::IClient>("Rtsp", Component::getCurrentClientId());
    if (!client) {
        STREAMSVR_LOG(CStreamLog::levelError, "%s: get rtsp component client failed!!! errer(0x%X)\n", who,
                      Infra::getLastError());
        return false;
    }
    // Done before the description is read, so the client stays current even when that read fails
    // and false is returned.
    Component::setCurrentClient(client.get());
    info = Component::emptyServerInfo();
    if (!client.get()->getServerInfo(info)) {
        STREAMSVR_LOG(CStreamLog::levelError, "%s: get server info failed!!! errer(0x%X)\n", who,
                      Infra::getLastError());
        return false;
    }
    return true;
}

// Members are handled in a fixed order, and a missing client ends the call at the first one that
// applies. A null client still gives true when the configuration has none of them, or when a file
// source gets only the two live options.
bool applyClientOptions(const Json::Value& config, CRtspClient* client, bool live)
{
    using JsonUtil::hasMember;
    using JsonUtil::member;
    if (live && hasMember(config, "setBufferStrategy")) {
        if (!client) {
            STREAMSVR_LOG(CStreamLog::levelError, "no rtsp client\n");
            return false;
        }
        std::int32_t value = static_cast<std::int32_t>(JsonUtil::toUInt32(member(config, "setBufferStrategy")));
        client->setOption(10, &value);
    }
    if (live && hasMember(config, "SetClientPacketType")) {
        if (!client) {
            STREAMSVR_LOG(CStreamLog::levelError, "no rtsp client\n");
            return false;
        }
        std::int32_t type = JsonUtil::toInt32(member(config, "SetClientPacketType"));
        STREAMSVR_LOG(CStreamLog::levelInfo, "setconfig packetType %d \n", type);
        client->setOption(7, &type);
    }
    if (hasMember(config, "SetSocketType")) {
        if (!client) {
            STREAMSVR_LOG(CStreamLog::levelError, "no rtsp client\n");
            return false;
        }
        // Only the exact text "SSLSocket" selects TLS; any other text selects TCP.
        int type = JsonUtil::toText(member(config, "SetSocketType")) == "SSLSocket" ? CRtspClient::SOCKET_TLS
                                                                                    : CRtspClient::SOCKET_TCP;
        client->setSocketType(type);
        STREAMSVR_LOG(CStreamLog::levelInfo, "setconfig socktype %d \n", type);
    }
    return true;
}

bool frameTimeToCalendar(double seconds, Infra::CTime& time)
{
    // Written as a negation so that NaN is refused too. The fraction is cut off below: 86399.9
    // gives 1970-01-01 23:59:59.
    if (!(seconds > 0.0))
        return false;
    // Field arithmetic from 1970-01-01 00:00:00: no zone shift.
    time = Infra::CTime() + static_cast<std::int64_t>(seconds);
    return true;
}

}  // namespace StreamApp
}  // namespace Orvane
