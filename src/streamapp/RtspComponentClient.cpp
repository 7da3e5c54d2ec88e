/*
 * Hands out clients that hold only an id, so login and logout succeed without touching the
 * network. The factory registers itself on construction under the interface name "Client" and its
 * class ID, and create numbers the clients. The connection itself is opened elsewhere, by the
 * stream sources.
 */
#include "streamapp/RtspComponentClient.h"

#include <atomic>
#include <new>

#include "component/ComponentHelper.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

CRtspComponentClient::CRtspComponentClient(int id) : m_id(id) {}

CRtspComponentClient::~CRtspComponentClient() {}

// The destructor is private, so this is how a client ends; it must have come from new, as create
// does it.
void CRtspComponentClient::destroy()
{
    delete this;
}

Infra::CVersion CRtspComponentClient::getVersion()
{
    return Infra::CVersion("CRtspComponentClient", 1, 0, 0, "$Rev$", "Mar 30 2018");
}

bool CRtspComponentClient::isBroken()
{
    return false;
}

bool CRtspComponentClient::login()
{
    return true;
}

bool CRtspComponentClient::logout()
{
    return true;
}

bool CRtspComponentClient::getId(int& id)
{
    id = m_id;
    return true;
}

CRtspComponentClientFactory::CRtspComponentClientFactory()
{
    Component::Detail::CComponentHelper::registerFactory(this, "Client");
}

CRtspComponentClientFactory::~CRtspComponentClientFactory()
{
    Component::Detail::CComponentHelper::unregisterFactory(this, "Client");
}

Component::ClassID CRtspComponentClientFactory::getClassID() const
{
    return "Rtsp";
}

Component::IClient* CRtspComponentClientFactory::create(const Component::ServerInfo& info)
{
    // One counter for all factories; being atomic, it gives concurrent calls different ids.
    static std::atomic<int> lastId(0);
    // A debug line: standard output is the application's.
    STREAMSVR_LOG(CStreamLog::levelDebug, "create client component, si.ip=%s, port=%d\n",
                  info.address ? info.address : "", static_cast<int>(info.port));
    return new (std::nothrow) CRtspComponentClient(++lastId);
}

}  // namespace StreamApp
}  // namespace Orvane
