// The "Rtsp" component client: carries one device's connection description
// (kept by the IClient base, filled by the client pool) for the stream-source
// factories, which build their URLs from it. It holds no connection: every
// stream source opens its own RTSP session.
#ifndef ORVANE_STREAMAPP_RTSPCOMPONENTCLIENT_H
#define ORVANE_STREAMAPP_RTSPCOMPONENTCLIENT_H

#include "component/Client.h"
#include "component/ServerInfo.h"

namespace Orvane {
namespace StreamApp {

class CRtspComponentClient : public Component::IClient
{
public:
    explicit CRtspComponentClient(int id);

    void destroy() override;
    Infra::CVersion getVersion() override;
    // Never broken; login and logout always succeed.
    bool isBroken() override;
    bool login() override;
    bool logout() override;
    bool getId(int& id) override;

private:
    ~CRtspComponentClient() override;

    int m_id;
};

// Interface "Client", class "Rtsp"; registered while it lives.
class CRtspComponentClientFactory : public Component::IClient::IFactory
{
public:
    CRtspComponentClientFactory();
    ~CRtspComponentClientFactory() override;

    Component::ClassID getClassID() const override;
    // A new client with the next process-wide id (the first is 1).
    Component::IClient* create(const Component::ServerInfo& info) override;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
