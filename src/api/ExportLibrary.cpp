// Library start and end, and the exports kept only for compatibility.

#include "api/CallbackGate.h"
#include "api/OpenObjects.h"
#include "api/Startup.h"
#include "api/Teardown.h"
#include "infra/Log.h"
#include "lumastrel/Lumastrel.h"
#include "netframework/NetThread.h"

using Orvane::NetFramework::CNetThread;

LUMA_API int QVIX_Init()
{
    Orvane::Infra::setPrintLogLevel(Orvane::Infra::logLevelDebug);
    if (CNetThread::CreateThreadPool(4, false) < 0) {
        LUMA_LOG(Orvane::Infra::logLevelError, "CreateThreadPool failed!\n");
        CNetThread::DestroyThreadPool();
        return 0;
    }
    ApiStartup::registerMediaComponents();
    ApiStartup::registerRpcClientFactory();
    ApiStartup::noteInit();
    return 1;
}

LUMA_API int QVIX_Cleanup()
{
    switch (ApiStartup::noteCleanup()) {
    case ApiStartup::cleanupUnmatched:
        ApiStartup::initialised(__func__);  // its warning
        return 1;
    case ApiStartup::cleanupInner:
        // Another QVIX_Init still holds the pool and everything open.
        CNetThread::DestroyThreadPool();
        return 1;
    case ApiStartup::cleanupLast:
        break;
    }
    // The exports refuse from now on; what the application left open is
    // stopped and logged out as their exports would, while the pool still
    // runs their connections.
    OpenObjects::releaseAll();
    // Inside a callback of the library the pool may run that very call: its
    // release waits on the teardown thread until the callback returned.
    if (CCallbackGate::inApplicationCall()) {
        CTeardown::post([] { CNetThread::DestroyThreadPool(); });
        return 1;
    }
    // Objects stopped or logged out from inside callbacks (or just now) go
    // first, while the pool still runs their connections.
    CTeardown::drain();
    CNetThread::DestroyThreadPool();
    return 1;
}

LUMA_API void QVIX_SetNetworkParam(std::intptr_t) {}

LUMA_API void InitSvrModule(std::intptr_t) {}

LUMA_API int QVIX_GetLastError()
{
    return 0;
}

LUMA_API int QVIX_RecordStart()
{
    return 0;
}

LUMA_API int QVIX_RecordStop()
{
    return 0;
}

LUMA_API int QVIX_SetDeviceMode(std::intptr_t, std::intptr_t, std::intptr_t)
{
    return 0;
}

LUMA_API int QVIX_QueryDevState(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                std::intptr_t, std::intptr_t)
{
    return 0;
}

LUMA_API int QVIX_QuerySystemInfo(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                  std::intptr_t, std::intptr_t)
{
    return 0;
}

LUMA_API int QVIX_GetDevConfig(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                               std::intptr_t, std::intptr_t, std::intptr_t)
{
    return 0;
}

LUMA_API void QVIX_AudioDec(std::intptr_t, std::intptr_t) {}
