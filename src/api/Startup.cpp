#include "api/Startup.h"

#include <mutex>

namespace {

// Until the media subsystems stand, their registrations have nothing to
// register; each hook is replaced by the subsystem's own function.
void initStreamAppRtspStreamSourceComponentHook() {}
void initStreamSvrParseCreaterComponentHook() {}
void initStreamAppHttpTalkClientComponentHook() {}

} // namespace

namespace ApiStartup {

void registerMediaComponents()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initStreamAppRtspStreamSourceComponentHook();
        initStreamSvrParseCreaterComponentHook();
        initStreamAppHttpTalkClientComponentHook();
    });
}

bool registerRpcClientFactory()
{
    // The RPC client component is not in the tree yet.
    return false;
}

} // namespace ApiStartup
