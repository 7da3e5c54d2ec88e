#include "api/Startup.h"

#include <atomic>
#include <mutex>
#include <new>

#include "infra/Log.h"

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

namespace {

// Read by every export, so no lock.
std::atomic<int> g_inits{0};

} // namespace

void noteInit()
{
    g_inits.fetch_add(1);
}

CleanupMatch noteCleanup()
{
    int n = g_inits.load();
    do {
        if (n == 0)
            return cleanupUnmatched;
    } while (!g_inits.compare_exchange_weak(n, n - 1));
    return n == 1 ? cleanupLast : cleanupInner;
}

bool initialised(const char* exportName)
{
    if (g_inits.load() > 0)
        return true;
    LUMA_LOG_STATIC(Orvane::Infra::logLevelWarn, "%s called before QVIX_Init (or after its last QVIX_Cleanup)\n",
                    exportName);
    return false;
}

} // namespace ApiStartup
