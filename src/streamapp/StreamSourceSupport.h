// What the live and the file stream source share: finding the calling
// thread's "Rtsp" client and its device description, the client options of
// setConfig, and the calendar form of a frame time.
#ifndef ORVANE_STREAMAPP_STREAMSOURCESUPPORT_H
#define ORVANE_STREAMAPP_STREAMSOURCESUPPORT_H

#include <json/value.h>

#include "component/Client.h"
#include "component/ComPtr.h"
#include "component/ServerInfo.h"
#include "infra/Time.h"

namespace Orvane {
namespace StreamApp {

class CRtspClient;

// The "Rtsp" client of the thread's current client id, made current, and its
// description (texts valid while client lives). False (logged with who) when
// either is missing.
bool currentRtspClient(const char* who, Component::TComPtr<Component::IClient>& client,
                       Component::ServerInfo& info);

// "setBufferStrategy" and "SetClientPacketType" (live sources only) and
// "SetSocketType"; false without a client.
bool applyClientOptions(const Json::Value& config, CRtspClient* client, bool live);

// The calendar fields of the whole UTC seconds of a frame time; false (time
// untouched) before the first frame.
bool frameTimeToCalendar(double seconds, Infra::CTime& time);

}  // namespace StreamApp
}  // namespace Orvane

#endif
