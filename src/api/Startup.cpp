#include "api/Startup.h"

#include <mutex>
#include <new>

#include "rpcframework/client/RPCClient.h"
#include "rpcframework/server/RPCServer.h"
#include "streamapp/StreamSource.h"
#include "streamapp/Talkback.h"
#include "streamsvr/format/StreamParseCreater.h"

namespace ApiStartup {

void registerMediaComponents()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Orvane::StreamApp::initStreamAppRtspStreamSourceComponent();
        Orvane::StreamSvr::initStreamSvrParseCreaterComponent();
        Orvane::StreamApp::initStreamAppHttpTalkClientComponent();
    });
}

bool registerRpcClientFactory()
{
    // Lives for the rest of the process (it stays registered).
    static std::mutex mutex;
    static Orvane::RPCFramework::CRPCFactory* factory = nullptr;
    std::lock_guard<std::mutex> g(mutex);
    if (!factory) {
        factory = new (std::nothrow) Orvane::RPCFramework::CRPCFactory;
        // The in-process server link comes with it: the client side only
        // knows the link's interface, so the layer above both joins them.
        if (factory)
            Orvane::RPCFramework::CRPCServer::installInprocLink();
    }
    return factory != nullptr;
}

} // namespace ApiStartup
